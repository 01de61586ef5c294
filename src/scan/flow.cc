#include "scan/flow.h"

#include <string>

#include "platform/names.h"
#include "platform/words.h"
#include "run/fatal.h"
#include "run/report.h"
#include "scan/outbound.h"
#include "run/run.h"
#include "scan/scan_state.h"
#include "scan/flow_file.h"

namespace kelpie {

namespace {

const char flow_read_error[] = "ERROR!!:Error while reading the ?.LO-File!\n";

// The flow-file state may point past the list when a caller misuses it; such
// a directory has no flow files rather than an out-of-range read.
bool valid_directory(const Run& run) {
  int index = run.scan.flow_dir_index;
  return index >= 0 && index <= run.outbound.outbound_last() &&
         static_cast<std::size_t>(index) < run.outbound.handles.size();
}

}  // namespace

void stop_outbound_unreadable(Run& run, const std::string& path, const std::string& reason) {
  fatal_stop(run, flow_read_error, path, reason, Channel::report, true, exit_read_error);
}

bool next_flow_file(Run& run) {
  ScanState& scan = run.scan;
  bool found = false;
  if (valid_directory(run)) {
    std::size_t index = static_cast<std::size_t>(scan.flow_dir_index);
    if (scan.flow_first) {
      found = scan.flow_search.find_first_in(*run.outbound.handles[index], flow_file_pattern,
                                             SearchFilter::flow_files);
      if (!found && scan.flow_search.error() != 0) {
        stop_outbound_unreadable(run, run.outbound.dirs[index],
                                 error_text(scan.flow_search.error()));
      }
      std::string special;
      std::string why = special_flow_file(scan.flow_search, special);
      if (!why.empty()) stop_outbound_unreadable(run, run.outbound.dirs[index] + special, why);
    } else {
      found = scan.flow_search.find_next();
    }
  }
  if (found) scan.flow_name = scan.flow_search.entry().name;
  scan.flow_first = false;
  return found;
}

int search_flow_file(Run& run) {
  ScanState& scan = run.scan;
  if (!valid_directory(run)) return 1;
  std::size_t index = static_cast<std::size_t>(scan.flow_dir_index);
  std::string path = run.outbound.dirs[index] + scan.flow_name;
  std::unique_ptr<FlowFileReader> file;
  FileStatus status;
  std::string why;
  switch (open_flow_file(run.fs, *run.outbound.handles[index], scan.flow_name, file, status, why)) {
    // Gone since the listing: the mailer sent it and deleted it, nothing is
    // queued by it any more.
    case FlowOpen::gone: return 1;
    // Otherwise it is there and may name the file in hand: nothing can be
    // decided without it.
    case FlowOpen::failed: stop_outbound_unreadable(run, path, why);
    // Not read, and no stop: while the tree holds such a link no file is
    // moved (see dispose).
    case FlowOpen::refused:
      note_unread(run.outbound, path, why);
      tell_unread(run);
      return 0;
    case FlowOpen::opened: break;
  }

  upper_case_letters(scan.current_name);
  switch (find_in_lines(*file, fold_case(scan.current_name))) {
    case FindResult::found: scan.found_in_flow = true; break;
    case FindResult::not_found: break;
    case FindResult::error: stop_outbound_unreadable(run, path, file->failure());
  }
  return 0;
}

}  // namespace kelpie
