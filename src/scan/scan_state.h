// What the inbound scan keeps from one file to the next, and the outbound
// tree.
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

/// The directories files were moved to, as the run knows them.
struct MoveTargets {
  /// Every file this run has moved, as its target directory (as written)
  /// followed by its name with a to z folded. Kept for the whole run: the
  /// overwrite rule never deletes one of them.
  std::set<std::string> moved;
  /// The names in those directories (null until the first move).
  std::unique_ptr<TargetNames> names;
};

/// The scan's state that spans files: the listings it walks, the indexes
/// kept between files, the run's moves and its waits.
struct ScanState {
  explicit ScanState(FileSystem& fs) : inbound_search(fs), flow_search(fs) {}

  OutboundDirList outbound;    ///< the outbound tree, read at the session start

  /// The listing of the inbound directory in hand.
  DirSearch inbound_search;
  /// The listing of the outbound directory a flow search is in.
  DirSearch flow_search;
  /// The flow file last found: where the walk over the tree stands.
  std::string flow_name;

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

  /// The directories files were moved to.
  MoveTargets targets;
};

}  // namespace kelpie
