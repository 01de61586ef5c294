#include "run/own_files.h"

#include "run/run.h"

namespace kelpie {

namespace {

// The identities of the configuration, the exception file, the log and the
// journal. The
// log appears with the run's first line, so until it exists they are taken
// again at the next call.
const std::vector<FileStatus>& own_identities(Run& run) {
  if (run.own_files_known) return run.own_files;
  run.own_files.clear();
  bool log_found = false;
  for (const std::string* own :
       {&run.settings.config_path, &run.settings.exception_path, &run.settings.log_path,
        &run.settings.journal_path}) {
    FileStatus status;
    if (own->empty() || !run.fs.status(*own, status)) continue;
    run.own_files.push_back(status);
    log_found = log_found || own == &run.settings.log_path;
  }
  run.own_files_known = log_found;
  return run.own_files;
}

}  // namespace

bool is_own_file(Run& run, HeldDir& dir, const std::string& name) {
  FileStatus status;
  if (run.fs.entry_status_at(*dir.handle, name, status) != 0 || status.link) return false;
  for (const FileStatus& own : own_identities(run)) {
    if (same_file(own, status)) return true;
  }
  return false;
}

}  // namespace kelpie
