/*
 * Turns the events of a move into journal calls, one move at a time. MoveBegins fills pending_
 * afresh and hands it to begin_move; the MoveEnded after it passes the same record to end_move
 * with the outcome.
 */
#include "run/journal_witness.h"

#include "platform/held_dirs.h"
#include "platform/platform.h"
#include "run/journal.h"

namespace kelpie {

void JournalWitness::tell(const Event& event) {
  if (!journal_) return;
  if (const auto* begins = std::get_if<MoveBegins>(&event)) {
    pending_ = MoveRecord{};
    pending_.inbound = begins->source_dir;
    pending_.name = begins->source_name;
    pending_.target = begins->target_dir;
    pending_.target_name = begins->target_name;
    pending_.source = begins->source;
    const HeldDir* to = dirs_.held(pending_.target);
    // When the target directory is not held, target_device keeps the default a fresh MoveRecord
    // gives it.
    if (to != nullptr) pending_.target_device = to->status.device;
    pending_.kept = begins->target_name != begins->source_name;
    if (begins->replacing) {
      pending_.replaced = begins->replaced_name;
      pending_.replaced_size = begins->replaced_size;
    }
    journal_->begin_move(pending_);
  } else if (const auto* ended = std::get_if<MoveEnded>(&event)) {
    // Only a move whose beginning was recorded ends in the journal.
    if (pending_.move == 0) return;
    bool done = ended->result == MoveResult::moved || ended->result == MoveResult::replaced ||
                ended->result == MoveResult::kept_as;
    FileStatus moved;
    HeldDir* to = done ? dirs_.held(pending_.target) : nullptr;
    // The status is looked up only for a move that was made; end_move gets null when it is
    // unknown.
    bool known = to != nullptr && fs_.entry_status_at(*to->handle, pending_.target_name, moved).ok();
    journal_->end_move(pending_, done, known ? &moved : nullptr);
    // Zero marks the record as ended, so another MoveEnded is ignored.
    pending_.move = 0;
  }
}

}  // namespace kelpie
