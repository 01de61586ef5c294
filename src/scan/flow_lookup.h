// Looking a name up in the flow files of the outbound tree: in the flow-file
// index when it knows the name, else by reading every flow file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "platform/platform.h"
#include "platform/watcher.h"
#include "scan/scan_state.h"
#include "witness/event.h"
#include "witness/reporter.h"

namespace kelpie {

/// The scan's look-ups in the flow files: the tree, its listing and its
/// index are the scan's (`state`); what they show is told to `witnesses`,
/// and a directory or flow file that cannot be read stops the run through
/// `reporter` (exit 1).
class FlowLookup {
 public:
  FlowLookup(FileSystem& fs, Reporter& reporter, Witnesses& witnesses, ScanState& state)
      : fs_(fs), reporter_(reporter), witnesses_(witnesses), state_(state) {}

  /// Makes the flow-file index for this run, on `clock`, with the system's
  /// change watcher `watcher`, which it takes (null: compare file status
  /// instead). Does nothing without an outbound tree.
  void start_index(Clock& clock, std::unique_ptr<ChangeWatcher>& watcher);

  /// Whether a flow file of the tree names `name` now, the file in hand of
  /// the inbound directory `inbound` (an index), whose listing found
  /// `listed`. Asks the index when it knows the name (a new directory's
  /// names make every flow file be read again), brought up to date with the
  /// tree first (directories that appeared are walked, those that went are
  /// dropped; see FlowIndex::update); else reads every flow file, even after
  /// a hit, so that the walk is shown whole. Upper-cases `name` once a flow
  /// file could be opened, as the search matches it. False without an
  /// OUTBOUND.
  bool names(std::string& name, int inbound, const std::vector<FoundEntry>& listed);

  /// Whether the index, as it was last brought up to date, holds the names
  /// of inbound `inbound` and knows `name` to be named by no flow file
  /// (nothing is read). True without an OUTBOUND.
  bool known_unnamed(const std::string& name, int inbound);

 private:
  bool look_up_in_index(std::string& name, int inbound, const std::vector<FoundEntry>& listed,
                        bool& found);
  void index_inbound_names(FlowIndex& index, int inbound, const std::vector<FoundEntry>& listed);
  void show_walk(const FlowIndex& index);
  bool read_every_flow_file(std::string& name);

  FileSystem& fs_;
  Reporter& reporter_;
  Witnesses& witnesses_;
  ScanState& state_;
};

}  // namespace kelpie
