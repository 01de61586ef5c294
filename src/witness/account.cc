/*
 * Turns the run's events into the closing totals: a found file adds to seen, and its decision adds
 * to one other counter at once, except Fate::to_move, which is counted when MoveEnded tells the
 * result.
 */
#include "witness/account.h"

namespace kelpie {

void Account::tell(const Event& event) {
  if (std::holds_alternative<FileFound>(event)) {
    ++counts_.seen;
    // Drops a decision whose move never told its end, so that a later MoveEnded is not counted for
    // this file.
    move_decided_ = false;
  } else if (const auto* decided = std::get_if<Decided>(&event)) {
    switch (decided->fate) {
      case Fate::exception: ++counts_.exceptions; break;
      case Fate::in_flow: ++counts_.in_flow; break;
      case Fate::age_unknown:
      case Fate::unread_link:
      case Fate::unread_entry: ++counts_.failed; break;
      case Fate::too_young: ++counts_.too_young; break;
      case Fate::not_moved: ++counts_.not_moved; break;
      // Counts nothing yet: a file whose move then ends as busy adds 1 to busy and 0 to moved.
      case Fate::to_move: move_decided_ = true; break;
      case Fate::described: ++counts_.described; break;
      case Fate::tic_unknown: ++counts_.failed; break;
    }
  } else if (const auto* ended = std::get_if<MoveEnded>(&event)) {
    // Only the move a decision announced counts: a tool's move is no file
    // of the scan.
    if (!move_decided_) return;
    // One decision pays for one MoveEnded; a second without a new decision adds nothing.
    move_decided_ = false;
    switch (ended->result) {
      case MoveResult::moved:
      case MoveResult::replaced:
      case MoveResult::kept_as: ++counts_.moved; break;
      case MoveResult::failed: ++counts_.failed; break;
      case MoveResult::queued: ++counts_.in_flow; break;
      case MoveResult::busy: ++counts_.busy; break;
      case MoveResult::described: ++counts_.described; break;
      case MoveResult::tic_unknown: ++counts_.failed; break;
    }
  }
}

}  // namespace kelpie
