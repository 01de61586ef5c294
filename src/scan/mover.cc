#include "scan/mover.h"

#include <string>

#include "platform/dir_search.h"
#include "platform/names.h"
#include "run/report.h"
#include "run/run.h"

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

// The file of the target's name in the target directory, by its real name,
// as a normal-filter search finds it; empty when there is none. The name is
// used as the search pattern and then compared whole, so that a name holding
// '*' or '?' never picks out some other file.
std::string existing_target(Run& run, const std::string& target) {
  std::string name = name_part(target);
  DirSearch search(run.fs);
  for (bool found = search.find_first(target, SearchFilter::normal); found;
       found = search.find_next()) {
    if (equal_folded(search.entry().name, name)) return directory_part(target) + search.entry().name;
  }
  return std::string();
}

bool same_file(Run& run, const std::string& a, const std::string& b) {
  FileStatus sa, sb;
  return run.fs.status(a, sa) && run.fs.status(b, sb) && sa.device == sb.device &&
         sa.inode == sb.inode;
}

std::string moved_key(const std::string& target) {
  std::string name = name_part(target);
  upper_case_letters(name);
  return directory_part(target) + name;
}

// Overwriting: an existing target is deleted before the move. When that
// "target" is the source itself (the move directory is the inbound, or a
// name differing only in case), deleting it would delete the only copy, so
// it stays and the move that follows fails instead. The same holds for a
// file this run has just moved there: an inbound may hold two names that
// differ only in case, and the second must not delete the first.
void delete_existing_target(Run& run, const std::string& source, const std::string& target) {
  std::string existing = existing_target(run, target);
  if (existing.empty()) return;
  report(run, "Filename already exists in movedir.OVERWRITING");
  if (same_file(run, existing, source)) return;
  if (run.scan.moved_targets.count(moved_key(existing)) != 0) return;
  run.fs.remove(existing);  // a failure shows in the move that follows
}

void report_code(Run& run, const char* call, int code) {
  report(run, std::string(call) + " error: return code = " + std::to_string(code));
}

int copy_then_delete(Run& run, const std::string& source, const std::string& target) {
  if (int code = run.fs.copy_no_replace(source, target)) {
    report_code(run, "DosCopy", code);
    report(run, "Perhaps file with same name exists!");
    return 1;
  }
  if (int code = run.fs.remove(source)) {
    report_code(run, "DosDelete", code);
    return 1;
  }
  return 0;
}

int move_or_copy(Run& run, const std::string& source, const std::string& target) {
  bool rename = same_drive(run, source, target);
  if (run.settings.overwrite) delete_existing_target(run, source, target);
  if (rename) {
    int code = run.fs.rename_no_replace(source, target);
    if (code == 0) return 0;
    // A bind mount shares the device yet refuses the rename: copy instead.
    if (error_kind(code) != ErrorKind::not_same_device) {
      report_code(run, "DosMove", code);
      report(run, "Perhaps file with same name exists!");
      return 1;
    }
  }
  return copy_then_delete(run, source, target);
}

}  // namespace

int move_file(Run& run, const std::string& source, const std::string& target) {
  int result = move_or_copy(run, source, target);
  if (result == 0) run.scan.moved_targets.insert(moved_key(target));
  return result;
}

}  // namespace kelpie
