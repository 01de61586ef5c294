#include "scan/flow_lookup.h"

#include <string>

#include "platform/dir_search.h"
#include "platform/names.h"
#include "platform/watcher.h"
#include "run/run.h"
#include "scan/flow.h"
#include "scan/scan_state.h"

namespace kelpie {

namespace {

// The names of the inbound directory in hand, as its own listing found
// them: a name asked about is known before the first flow file is read, and
// the directory is listed no more often than before.
void index_inbound_names(Run& run, FlowIndex& index) {
  ScanState& scan = run.scan;
  if (scan.indexed_inbound == scan.inbound_index) return;
  NameIndex& names = index.renew_names();
  for (const FoundEntry& entry : scan.inbound_search.entries()) names.add(fold_case(entry.name));
  names.seal();
  if (!watching_forced()) index.expect_look_ups(scan.inbound_search.entries().size());
  scan.indexed_inbound = scan.inbound_index;
}

// The walk over the tree ends on the last flow file of the last outbound
// directory that holds one: that is the scan's position after a look-up in
// the index, as after reading every flow file. A display is told that
// position once, at the look-up's end, not every step that reading would
// take: it draws at its own frame rate, and every frame would show where the
// walk ended.
void show_walk(Run& run, const FlowIndex& index) {
  ScanState& scan = run.scan;
  const std::vector<std::string>& dirs = run.outbound.dirs;
  for (std::size_t i = dirs.size(); i-- > 0;) {
    if (index.dirs()[i].files.empty()) continue;
    scan.flow_name = index.dirs()[i].files.back().name;
    break;
  }
  if (run.witnesses.shows_steps()) run.witnesses.tell(FlowPosition{dirs.back(), scan.flow_name});
  scan.flow_dir_index = run.outbound.outbound_last() + 1;
  scan.flow_first = true;
}

}  // namespace

void start_flow_index(Run& run) {
  const std::vector<std::string>& dirs = run.outbound.dirs;
  if (dirs.empty() || dirs.front().empty()) return;
  run.scan.flow_index = std::make_unique<FlowIndex>(run.fs, run.clock, std::move(run.watcher));
  run.scan.indexed_inbound = -1;
}

bool look_up_in_index(Run& run) {
  ScanState& scan = run.scan;
  FlowIndex* index = scan.flow_index.get();
  if (index == nullptr) return false;
  index_inbound_names(run, *index);
  // The tree as it stands now, for the index and for a search of every
  // flow file alike.
  if (!index->update(run.outbound)) {
    stop_outbound_unreadable(run, index->failed_path(), index->failed_reason());
  }
  std::string upper = scan.current_name;
  upper_case_letters(upper);
  long id = index->names().id(fold_case(scan.current_name));
  if (id < 0) return false;
  show_walk(run, *index);
  if (index->any_opened()) scan.current_name = upper;
  if (index->names().held(id)) scan.found_in_flow = true;
  return true;
}

// Every flow file is read even after a hit, so that the walk is shown whole.
void search_outbound(Run& run) {
  ScanState& scan = run.scan;
  const std::vector<std::string>& dirs = run.outbound.dirs;
  // Without an OUTBOUND there is no tree to search (its entry 0 is empty).
  if (dirs.empty() || dirs.front().empty()) return;
  if (look_up_in_index(run)) return;
  do {
    bool found = next_flow_file(run);
    run.witnesses.tell(FlowPosition{dirs[static_cast<std::size_t>(scan.flow_dir_index)], scan.flow_name});
    if (found) {
      search_flow_file(run);
    } else {
      ++scan.flow_dir_index;
      scan.flow_first = true;
    }
  } while (scan.flow_dir_index <= run.outbound.outbound_last());
}

}  // namespace kelpie
