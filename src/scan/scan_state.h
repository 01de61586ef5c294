// The inbound scan's state for the file in hand, and the outbound tree.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "scan/flow_index.h"
#include "scan/outbound_list.h"
#include "scan/recheck.h"
#include "scan/target_names.h"
#include "scan/tic_index.h"

namespace kelpie {

struct HeldDir;

/// The state of the scan, reset for every inbound file.
struct ScanState {
  explicit ScanState(FileSystem& fs) : inbound_search(fs), flow_search(fs) {}

  OutboundDirList outbound;    ///< the outbound tree, read at the session start

  int inbound_index = 0;       ///< 0-based index into inbound_dirs
  bool inbound_first = true;   ///< the next next_inbound_file starts a new search
  DirSearch inbound_search;
  HeldDir* inbound_held = nullptr;  ///< the inbound directory being searched, as the run holds it
  std::string current_name;    ///< the name of the file in hand (upper-cased once a flow file opened)
  std::string real_name;       ///< the same file's name as the directory holds it; a move keeps it

  int flow_dir_index = 0;      ///< index into OutboundDirList
  bool flow_first = true;      ///< the next next_flow_file starts a new search
  DirSearch flow_search;
  std::string flow_name;       ///< the flow file last found
  bool found_in_flow = false;  ///< a flow file names the file in hand

  /// Every file this run has moved, as its target directory (as written)
  /// followed by its name with a to z folded. Kept for the whole run: the
  /// overwrite rule never deletes one of them.
  std::set<std::string> moved_targets;

  /// The flow files' names, kept between inbound files (null until the scan
  /// begins, and without an outbound tree).
  std::unique_ptr<FlowIndex> flow_index;
  /// The inbound directory whose names flow_index holds (-1: none yet).
  int indexed_inbound = -1;

  /// The run's waits for busy nodes, kept for the whole run.
  BusyWaits busy_waits;

  /// The .tic files of the inbound in hand (null until a file is first
  /// asked about, and with TICFILES no).
  std::unique_ptr<TicIndex> tic_index;
  /// The inbound directory whose .tic files tic_index holds (-1: none yet).
  int tic_inbound = -1;

  /// The names in the directories files were moved to (null until the
  /// first move).
  std::unique_ptr<TargetNames> target_names;
};

}  // namespace kelpie
