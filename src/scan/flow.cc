#include "scan/flow.h"

#include <memory>
#include <string>

#include "platform/names.h"
#include "scan/flow_file.h"
#include "scan/flow_text.h"
#include "scan/outbound.h"
#include "scan/stops.h"

namespace kelpie {

namespace {

// A walk may point past the list when a caller misuses it; such a directory
// has no flow files rather than an out-of-range read.
bool valid_directory(const OutboundDirList& tree, int index) {
  return index >= 0 && index <= tree.outbound_last() &&
         static_cast<std::size_t>(index) < tree.handles.size();
}

}  // namespace

bool next_flow_file(Reporter& reporter, const OutboundDirList& tree, DirSearch& search,
                    FlowWalk& walk, std::string& flow_name) {
  bool found = false;
  if (valid_directory(tree, walk.dir)) {
    std::size_t index = static_cast<std::size_t>(walk.dir);
    if (walk.first) {
      found =
          search.find_first_in(*tree.handles[index], flow_file_pattern, SearchFilter::flow_files);
      if (!found && !search.error().ok()) {
        stop_outbound_unreadable(reporter, tree.dirs[index], search.error().text());
      }
      std::string special;
      std::string why = special_flow_file(search, special);
      if (!why.empty()) stop_outbound_unreadable(reporter, tree.dirs[index] + special, why);
    } else {
      found = search.find_next();
    }
  }
  if (found) flow_name = search.entry().name;
  walk.first = false;
  return found;
}

FlowRead search_flow_file(FileSystem& fs, Reporter& reporter, OutboundDirList& tree, int dir,
                          const std::string& flow_name, std::string& name) {
  if (!valid_directory(tree, dir)) return FlowRead{true, false};
  std::size_t index = static_cast<std::size_t>(dir);
  std::string path = tree.dirs[index] + flow_name;
  std::unique_ptr<FlowFileReader> file;
  FileStatus status;
  std::string why;
  switch (open_flow_file(fs, *tree.handles[index], flow_name, file, status, why)) {
    // Gone since the listing: the mailer sent it and deleted it, nothing is
    // queued by it any more.
    case FlowOpen::gone: return FlowRead{true, false};
    // Otherwise it is there and may name the file in hand: nothing can be
    // decided without it.
    case FlowOpen::failed: stop_outbound_unreadable(reporter, path, why);
    // Not read, and no stop: while the tree holds such a link no file is
    // moved (see InboundScan).
    case FlowOpen::refused:
      note_unread(tree, path, why);
      tell_unread(reporter, tree);
      return FlowRead{};
    case FlowOpen::opened: break;
  }

  upper_case_letters(name);
  FlowRead read;
  switch (find_in_lines(*file, fold_case(name))) {
    case FindResult::found: read.names = true; break;
    case FindResult::not_found: break;
    case FindResult::error: stop_outbound_unreadable(reporter, path, file->failure());
  }
  return read;
}

}  // namespace kelpie
