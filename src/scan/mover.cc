#include "scan/mover.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/names.h"
#include "witness/visible.h"

namespace kelpie {

namespace {

std::string moved_key(const HeldDir& dir, const std::string& name) {
  std::string folded = name;
  upper_case_letters(folded);
  return dir.path + folded;
}

}  // namespace

int move_code(const MoveOutcome& outcome) {
  switch (outcome.result) {
    case MoveResult::moved:
    case MoveResult::replaced:
    case MoveResult::kept_as: return 0;
    case MoveResult::queued: return move_given_up;
    default: return 1;
  }
}

// The entries `a` of `dir_a` and `b` of `dir_b` are one file.
bool Mover::same_entry(HeldDir& dir_a, const std::string& a, HeldDir& dir_b, const std::string& b) {
  FileStatus sa, sb;
  return fs_.entry_status_at(*dir_a.handle, a, sa).ok() && fs_.entry_status_at(*dir_b.handle, b, sb).ok() &&
         same_file(sa, sb);
}

// True when the held directory `dir` is an inbound directory, by the
// identities taken when they were opened, or when that cannot be told (an
// inbound the run does not hold): a file that may still be queued is never
// replaced.
bool Mover::in_inbound(const HeldDir& dir) {
  for (const std::string& inbound : settings_.inbound_dirs) {
    const HeldDir* held = held_.held(inbound);
    if (held == nullptr || same_file(held->status, dir.status)) return true;
  }
  return false;
}

// Overwriting: `existing`, the ordinary file of the target's name in the
// target directory, which the move replaces once the new file stands under
// the target name. Some such files are never replaced, and the move then
// fails as with overwrite off: the source itself (the move directory is the
// inbound, or a name differing only in case), a file this run has moved
// there (an inbound may hold two names that differ only in case, and the
// second must not replace the first), the program's own files, and any file
// in an inbound directory, which may still be queued.
std::string Mover::older_target(HeldDir& from, const std::string& name, HeldDir& to,
                                const std::string& existing) {
  if (existing.empty()) return existing;
  reporter_.report("Filename already exists in movedir.OVERWRITING");
  if (same_entry(to, existing, from, name) || targets_.moved.count(moved_key(to, existing)) != 0 ||
      own_files_.contains(to, existing) || in_inbound(to)) {
    return std::string();
  }
  return existing;
}

// A move that failed before the source went.
int Mover::refuse(const char* call, Status status) {
  witnesses_.tell(MoveFailed{call, status, true});
  return 1;
}

int Mover::copy_then_delete(HeldDir& from, const std::string& name, HeldDir& to,
                            const std::string& target_name, const std::string& older,
                            const CopyGiveUp& give_up) {
  CopyOutcome outcome = fs_.copy_file(*from.handle, name, *to.handle, target_name, older, give_up);
  if (outcome.given_up) return move_given_up;
  if (!outcome.copy.ok()) return refuse("DosCopy", outcome.copy);
  if (outcome.copy_gone) {
    reporter_.report("Copy was gone from movedir when the file was deleted!");
    return 1;
  }
  if (!outcome.written_back.empty()) {
    reporter_.report(
        "Copy was gone from movedir when the file was deleted! Written back to the inbound as " +
        visible(from.path + outcome.written_back));
    return 1;
  }
  if (!outcome.remove.ok()) {
    witnesses_.tell(MoveFailed{"DosDelete", outcome.remove, false});
    return 1;
  }
  return 0;
}

int Mover::rename_or_copy(HeldDir& from, const std::string& name, HeldDir& to,
                          const std::string& target_name, const std::string& older, bool rename,
                          const CopyGiveUp& give_up) {
  if (rename) {
    // The last look at the flow files comes right before the rename, with
    // nothing between them: a flow file that names the file by now keeps it.
    if (give_up && give_up()) return move_given_up;
    Status renamed = fs_.rename_file(*from.handle, name, *to.handle, target_name, older);
    if (renamed.ok()) return 0;
    // A bind mount shares the device yet refuses the rename: copy instead.
    if (renamed.kind() != ErrorKind::not_same_device) return refuse("DosMove", renamed);
  }
  return copy_then_delete(from, name, to, target_name, older, give_up);
}

// Keeping both: a target name taken in any case gives way to the first free
// numbered name, and nothing in the target is replaced.
Status Mover::keep_both(HeldDir& to, std::string& target_name, TargetLookup& found) {
  if (!settings_.keep_both || found.taken.empty()) return Status();
  std::string free_name;
  if (Status status = target_names().first_free(to.path, *to.handle, target_name, free_name); !status.ok())
    return status;
  target_name = free_name;
  found = TargetLookup{};
  reporter_.report("Filename already exists in movedir, kept as: ", target_name);
  return Status();
}

// The target's directory is looked at once: the file a move with overwrite
// on replaces (`older`, with its size), and whether any other entry holds
// the target's name in some case, which the move never replaces (nor puts a
// second file beside). The move is told before it begins. The name the file
// takes is left in `target_name`.
int Mover::move_or_copy(HeldDir& from, const std::string& name, HeldDir& to,
                        std::string& target_name, std::string& older, std::uint64_t& older_size,
                        const CopyGiveUp& give_up) {
  // The two directories lie on the same "drive" when the source and the
  // target's directory share a device. When the source cannot be examined
  // the rename is tried: it never crosses devices, and its own code tells
  // what is wrong.
  FileStatus source;
  bool rename =
      !fs_.entry_status_at(*from.handle, name, source).ok() || source.device == to.status.device;
  const char* call = rename ? "DosMove" : "DosCopy";
  TargetLookup found = target_names().find(to.path, *to.handle, target_name);
  if (found.error.ok()) found.error = keep_both(to, target_name, found);
  if (!found.error.ok()) return refuse(call, found.error);
  older = settings_.overwrite ? older_target(from, name, to, found.existing) : std::string();
  for (const std::string& taken : found.taken) {
    if (older.empty() || taken != older) return refuse(call, Status::of(name_taken_code(!rename)));
  }
  FileStatus replaced;
  if (!older.empty() && fs_.entry_status_at(*to.handle, older, replaced).ok())
    older_size = replaced.size;
  witnesses_.tell(
      MoveBegins{from.path, name, to.path, target_name, source, !older.empty(), older_size, older});
  int result = rename_or_copy(from, name, to, target_name, older, rename, give_up);
  if (result == 0) {
    // Known at once (before the journal's write): the directory's status
    // taken now is the one this run's own move left.
    targets_.moved.insert(moved_key(to, target_name));
    target_names().added(to.path, target_name);
  }
  return result;
}

TargetNames& Mover::target_names() {
  if (!targets_.names)
    targets_.names = std::make_unique<TargetNames>(fs_, clock_, std::move(watcher_));
  return *targets_.names;
}

MoveOutcome Mover::move(HeldDir& from, const std::string& name, HeldDir& to,
                        const std::string& target_name, const CopyGiveUp& give_up) {
  std::string taken_name = target_name;
  std::string older;
  MoveOutcome outcome;
  int result = move_or_copy(from, name, to, taken_name, older, outcome.replaced_size, give_up);
  outcome.result = result == move_given_up     ? MoveResult::queued
                   : result != 0               ? MoveResult::failed
                   : taken_name != target_name ? MoveResult::kept_as
                   : older.empty()             ? MoveResult::moved
                                               : MoveResult::replaced;
  if (outcome.result == MoveResult::kept_as) outcome.kept_name = taken_name;
  witnesses_.tell(MoveEnded{from.path, name, to.path, target_name, outcome.result,
                            outcome.replaced_size, outcome.kept_name});
  return outcome;
}

MoveOutcome Mover::move(const std::string& source, const std::string& target) {
  Status error;
  HeldDir* from = held_.hold(directory_part(source), error);
  HeldDir* to = from ? held_.hold(directory_part(target), error) : nullptr;
  if (to == nullptr) {
    refuse("DosMove", error);
    return MoveOutcome{};
  }
  return move(*from, name_part(source), *to, name_part(target));
}

}  // namespace kelpie
