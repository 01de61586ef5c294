#include "scan/mover.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/names.h"
#include "run/held_dirs.h"
#include "run/own_files.h"
#include "run/report.h"
#include "run/run.h"
#include "scan/scan_state.h"
#include "scan/target_names.h"

namespace kelpie {

namespace {

// The entries `a` of `dir_a` and `b` of `dir_b` are one file.
bool same_entry(Run& run, HeldDir& dir_a, const std::string& a, HeldDir& dir_b,
                const std::string& b) {
  FileStatus sa, sb;
  return run.fs.entry_status_at(*dir_a.handle, a, sa) == 0 &&
         run.fs.entry_status_at(*dir_b.handle, b, sb) == 0 && same_file(sa, sb);
}

std::string moved_key(const HeldDir& dir, const std::string& name) {
  std::string folded = name;
  upper_case_letters(folded);
  return dir.path + folded;
}

// True when the held directory `dir` is an inbound directory, by the
// identities taken when they were opened, or when that cannot be told (an
// inbound the run does not hold): a file that may still be queued is never
// replaced.
bool in_inbound(Run& run, const HeldDir& dir) {
  for (const std::string& inbound : run.settings.inbound_dirs) {
    const HeldDir* held = held_directory(run, inbound);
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
std::string older_target(Run& run, HeldDir& from, const std::string& name, HeldDir& to,
                         const std::string& existing) {
  if (existing.empty()) return existing;
  report(run, "Filename already exists in movedir.OVERWRITING");
  if (same_entry(run, to, existing, from, name) ||
      run.scan.moved_targets.count(moved_key(to, existing)) != 0 ||
      is_own_file(run, to, existing) || in_inbound(run, to)) {
    return std::string();
  }
  return existing;
}

// A move that failed before the source went.
int refuse(Run& run, const char* call, int code) {
  run.witnesses.tell(MoveFailed{call, code, true});
  return 1;
}

int copy_then_delete(Run& run, HeldDir& from, const std::string& name, HeldDir& to,
                     const std::string& target_name, const std::string& older,
                     const CopyGiveUp& give_up) {
  CopyOutcome outcome = run.fs.copy_file(*from.handle, name, *to.handle, target_name, older, give_up);
  if (outcome.given_up) return move_given_up;
  if (outcome.copy != 0) return refuse(run, "DosCopy", outcome.copy);
  if (outcome.copy_gone) {
    report(run, "Copy was gone from movedir when the file was deleted!");
    return 1;
  }
  if (!outcome.written_back.empty()) {
    report(run, "Copy was gone from movedir when the file was deleted! Written back to the inbound as " +
                    visible(from.path + outcome.written_back));
    return 1;
  }
  if (outcome.remove != 0) {
    run.witnesses.tell(MoveFailed{"DosDelete", outcome.remove, false});
    return 1;
  }
  return 0;
}

int rename_or_copy(Run& run, HeldDir& from, const std::string& name, HeldDir& to,
                   const std::string& target_name, const std::string& older, bool rename,
                   const CopyGiveUp& give_up) {
  if (rename) {
    // The last look at the flow files comes right before the rename, with
    // nothing between them: a flow file that names the file by now keeps it.
    if (give_up && give_up()) return move_given_up;
    int code = run.fs.rename_file(*from.handle, name, *to.handle, target_name, older);
    if (code == 0) return 0;
    // A bind mount shares the device yet refuses the rename: copy instead.
    if (error_kind(code) != ErrorKind::not_same_device) return refuse(run, "DosMove", code);
  }
  return copy_then_delete(run, from, name, to, target_name, older, give_up);
}

// Keeping both: a target name taken in any case gives way to the first free
// numbered name, and nothing in the target is replaced.
int keep_both(Run& run, HeldDir& to, std::string& target_name, TargetLookup& found) {
  if (!run.settings.keep_both || found.taken.empty()) return 0;
  std::string free_name;
  if (int code = target_names(run).first_free(to.path, *to.handle, target_name, free_name)) return code;
  target_name = free_name;
  found = TargetLookup{};
  report(run, "Filename already exists in movedir, kept as: ", target_name);
  return 0;
}

// The target's directory is looked at once: the file a move with overwrite
// on replaces (`older`, with its size), and whether any other entry holds
// the target's name in some case, which the move never replaces (nor puts a
// second file beside). The move is told before it begins. The name the file takes is left in `target_name`.
int move_or_copy(Run& run, HeldDir& from, const std::string& name, HeldDir& to,
                 std::string& target_name, std::string& older, std::uint64_t& older_size,
                 const CopyGiveUp& give_up) {
  // The two directories lie on the same "drive" when the source and the
  // target's directory share a device. When the source cannot be examined
  // the rename is tried: it never crosses devices, and its own code tells
  // what is wrong.
  FileStatus source;
  bool rename = run.fs.entry_status_at(*from.handle, name, source) != 0 ||
                source.device == to.status.device;
  const char* call = rename ? "DosMove" : "DosCopy";
  TargetLookup found = target_names(run).find(to.path, *to.handle, target_name);
  if (found.error == 0) found.error = keep_both(run, to, target_name, found);
  if (found.error != 0) return refuse(run, call, found.error);
  older = run.settings.overwrite ? older_target(run, from, name, to, found.existing) : std::string();
  for (const std::string& taken : found.taken) {
    if (older.empty() || taken != older) return refuse(run, call, name_taken_code(!rename));
  }
  FileStatus replaced;
  if (!older.empty() && run.fs.entry_status_at(*to.handle, older, replaced) == 0) {
    older_size = replaced.size;
  }
  run.witnesses.tell(
      MoveBegins{from.path, name, to.path, target_name, source, !older.empty(), older_size, older});
  int result = rename_or_copy(run, from, name, to, target_name, older, rename, give_up);
  if (result == 0) {
    // Known at once (before the journal's write): the directory's status
    // taken now is the one this run's own move left.
    run.scan.moved_targets.insert(moved_key(to, target_name));
    target_names(run).added(to.path, target_name);
  }
  return result;
}

}  // namespace

TargetNames& target_names(Run& run) {
  if (!run.scan.target_names) {
    run.scan.target_names = std::make_unique<TargetNames>(run.fs, run.clock, std::move(run.move_watcher));
  }
  return *run.scan.target_names;
}

int move_file(Run& run, HeldDir& from, const std::string& name, HeldDir& to,
              const std::string& target_name, const CopyGiveUp& give_up) {
  std::string taken_name = target_name;
  std::string older;
  std::uint64_t older_size = 0;
  int result = move_or_copy(run, from, name, to, taken_name, older, older_size, give_up);
  MoveResult how = result == move_given_up ? MoveResult::queued
                   : result != 0           ? MoveResult::failed
                   : taken_name != target_name ? MoveResult::kept_as
                   : older.empty()         ? MoveResult::moved
                                           : MoveResult::replaced;
  run.witnesses.tell(MoveEnded{from.path, name, to.path, target_name, how, older_size,
                               how == MoveResult::kept_as ? std::string_view(taken_name) : std::string_view()});
  return result;
}

int move_file(Run& run, const std::string& source, const std::string& target) {
  int error = 0;
  HeldDir* from = hold_directory(run, directory_part(source), error);
  HeldDir* to = from ? hold_directory(run, directory_part(target), error) : nullptr;
  if (to == nullptr) return refuse(run, "DosMove", error);
  return move_file(run, *from, name_part(source), *to, name_part(target));
}

}  // namespace kelpie
