#include "scan/mover.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/names.h"
#include "run/own_files.h"
#include "run/report.h"
#include "run/run.h"
#include "scan/target_names.h"

namespace kelpie {

namespace {

// Paths lie on the same "drive" when the source file and the target's
// directory share a device. When either cannot be examined the rename is
// tried: it never crosses devices, and its own code tells what is wrong.
bool same_drive(Run& run, const std::string& source, const std::string& target) {
  std::string dir = directory_part(target);
  FileStatus from, to;
  if (!run.fs.status(source, from) || !run.fs.status(dir.empty() ? "." : dir, to)) return true;
  return from.device == to.device;
}

bool same_file(Run& run, const std::string& a, const std::string& b) {
  FileStatus sa, sb;
  return run.fs.status(a, sa) && run.fs.status(b, sb) && same_file(sa, sb);
}

std::string moved_key(const std::string& target) {
  std::string name = name_part(target);
  upper_case_letters(name);
  return directory_part(target) + name;
}

// True when `path` lies in an inbound directory, or when that cannot be
// told (its directory or an inbound cannot be examined): a file that may
// still be queued is never replaced.
bool in_inbound(Run& run, const std::string& path) {
  std::string dir = directory_part(path);
  FileStatus here;
  if (!run.fs.status(dir.empty() ? "." : dir, here)) return true;
  for (const std::string& inbound : run.settings.inbound_dirs) {
    FileStatus status;
    if (!run.fs.status(inbound, status) || same_file(status, here)) return true;
  }
  return false;
}

// The names in the target's directory, listed at the first move there and
// kept up to date for the rest of the run.
TargetNames& target_names(Run& run) {
  if (!run.scan.target_names) {
    run.scan.target_names = std::make_unique<TargetNames>(run.fs, run.clock, std::move(run.move_watcher));
  }
  return *run.scan.target_names;
}

// Overwriting: `existing`, the ordinary file of the target's name in the
// target directory, which the move replaces once the new file stands under
// the target name. Some such files are never replaced, and the move then
// fails as with overwrite off: the source itself (the move directory is the
// inbound, or a name differing only in case), a file this run has moved
// there (an inbound may hold two names that differ only in case, and the
// second must not replace the first), the program's own files, and any file
// in an inbound directory, which may still be queued.
std::string older_target(Run& run, const std::string& source, const std::string& existing) {
  if (existing.empty()) return existing;
  report(run, "Filename already exists in movedir.OVERWRITING");
  if (same_file(run, existing, source) || run.scan.moved_targets.count(moved_key(existing)) != 0 ||
      is_own_file(run, existing) || in_inbound(run, existing)) {
    return std::string();
  }
  return existing;
}

void report_code(Run& run, const char* call, int code) {
  report(run, std::string(call) + " error: return code = " + std::to_string(code));
}

// A move that failed before the source went.
int refuse(Run& run, const char* call, int code) {
  report_code(run, call, code);
  report(run, "Perhaps file with same name exists!");
  return 1;
}

int copy_then_delete(Run& run, const std::string& source, const std::string& target,
                     const std::string& older) {
  CopyOutcome outcome = run.fs.copy_file(source, target, older);
  if (outcome.copy != 0) return refuse(run, "DosCopy", outcome.copy);
  if (outcome.remove != 0) {
    report_code(run, "DosDelete", outcome.remove);
    return 1;
  }
  return 0;
}

// The target's directory is looked at once: the file a move with overwrite
// on replaces, and whether any other entry holds the target's name in some
// case, which the move never replaces (nor puts a second file beside).
int move_or_copy(Run& run, const std::string& source, const std::string& target) {
  bool rename = same_drive(run, source, target);
  const char* call = rename ? "DosMove" : "DosCopy";
  TargetLookup found = target_names(run).find(target);
  if (found.error != 0) return refuse(run, call, found.error);
  std::string older = run.settings.overwrite ? older_target(run, source, found.existing) : std::string();
  for (const std::string& name : found.taken) {
    if (older.empty() || name != name_part(older)) return refuse(run, call, name_taken_code(!rename));
  }
  if (rename) {
    int code = run.fs.rename_file(source, target, older);
    if (code == 0) return 0;
    // A bind mount shares the device yet refuses the rename: copy instead.
    if (error_kind(code) != ErrorKind::not_same_device) return refuse(run, "DosMove", code);
  }
  return copy_then_delete(run, source, target, older);
}

}  // namespace

int move_file(Run& run, const std::string& source, const std::string& target) {
  int result = move_or_copy(run, source, target);
  if (result == 0) {
    run.scan.moved_targets.insert(moved_key(target));
    target_names(run).added(target);
  }
  return result;
}

}  // namespace kelpie
