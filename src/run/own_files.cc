#include "run/own_files.h"

#include "run/run.h"

namespace kelpie {

bool is_own_file(Run& run, const std::string& path) {
  FileStatus status;
  if (!run.fs.status(path, status)) return false;
  for (const std::string* own :
       {&run.settings.config_path, &run.settings.exception_path, &run.settings.log_path}) {
    FileStatus own_status;
    if (!own->empty() && run.fs.status(*own, own_status) && same_file(own_status, status)) {
      return true;
    }
  }
  return false;
}

}  // namespace kelpie
