#include "scan/flow.h"

#include <string>

#include "platform/names.h"
#include "platform/words.h"
#include "run/fatal.h"
#include "run/report.h"
#include "run/run.h"

namespace kelpie {

namespace {

// The flow-file state may point past the list when a caller misuses it; such
// a directory has no flow files rather than an out-of-range read.
const std::string* flow_directory(const Run& run) {
  int index = run.scan.flow_dir_index;
  if (index < 0 || index > run.outbound.outbound_last()) return nullptr;
  return &run.outbound.dirs[static_cast<std::size_t>(index)];
}

}  // namespace

bool next_flow_file(Run& run) {
  ScanState& scan = run.scan;
  const std::string* dir = flow_directory(run);
  bool found = false;
  if (dir != nullptr) {
    found = scan.flow_first ? scan.flow_search.find_first(*dir + "*.?lo", SearchFilter::normal)
                            : scan.flow_search.find_next();
  }
  if (found) scan.flow_name = scan.flow_search.entry().name;
  scan.flow_first = false;
  return found;
}

int search_flow_file(Run& run) {
  ScanState& scan = run.scan;
  const std::string* dir = flow_directory(run);
  if (dir == nullptr) return 1;
  std::unique_ptr<ByteReader> file = run.fs.open_read(*dir + scan.flow_name);
  if (!file) return 1;

  upper_case_letters(scan.current_name);
  switch (find_in_words(*file, scan.current_name)) {
    case FindResult::found: scan.found_in_flow = true; break;
    case FindResult::not_found: break;
    case FindResult::error:
      fatal_stop(run, "ERROR!!:Error while reading the ?.LO-File!\n", Channel::report, true,
                 exit_read_error);
  }
  return 0;
}

}  // namespace kelpie
