#include "scan/flow_lookup.h"

#include <string>
#include <utility>

#include "platform/names.h"
#include "scan/flow.h"
#include "scan/stops.h"

namespace kelpie {

namespace {

// Without an OUTBOUND there is no tree to search (its entry 0 is empty).
bool no_tree(const OutboundDirList& tree) { return tree.dirs.empty() || tree.dirs.front().empty(); }

}  // namespace

void FlowLookup::start_index(Clock& clock, std::unique_ptr<ChangeWatcher>& watcher) {
  if (no_tree(state_.outbound)) return;
  state_.flow_index = std::make_unique<FlowIndex>(fs_, clock, std::move(watcher));
  state_.indexed_inbound = -1;
}

// The names of the inbound directory in hand, as its own listing found
// them: a name asked about is known before the first flow file is read, and
// the directory is listed no more often than before.
void FlowLookup::index_inbound_names(FlowIndex& index, int inbound,
                                     const std::vector<FoundEntry>& listed) {
  if (state_.indexed_inbound == inbound) return;
  NameIndex& names = index.renew_names();
  for (const FoundEntry& entry : listed) names.add(fold_case(entry.name));
  names.seal();
  if (!watching_forced()) index.expect_look_ups(listed.size());
  state_.indexed_inbound = inbound;
}

// The walk over the tree ends on the last flow file of the last outbound
// directory that holds one: that is the scan's position after a look-up in
// the index, as after reading every flow file. A display is told that
// position once, at the look-up's end, not every step that reading would
// take: it draws at its own frame rate, and every frame would show where the
// walk ended.
void FlowLookup::show_walk(const FlowIndex& index) {
  const std::vector<std::string>& dirs = state_.outbound.dirs;
  for (std::size_t i = dirs.size(); i-- > 0;) {
    if (index.dirs()[i].files.empty()) continue;
    state_.flow_name = index.dirs()[i].files.back().name;
    break;
  }
  if (witnesses_.shows_steps()) witnesses_.tell(FlowPosition{dirs.back(), state_.flow_name});
}

// False when the index does not know the name, having changed nothing but
// the tree (every flow file is read instead); else `found` tells whether a
// flow file holds it.
bool FlowLookup::look_up_in_index(std::string& name, int inbound,
                                  const std::vector<FoundEntry>& listed, bool& found) {
  FlowIndex* index = state_.flow_index.get();
  if (index == nullptr) return false;
  index_inbound_names(*index, inbound, listed);
  // The tree as it stands now, for the index and for a search of every
  // flow file alike.
  if (!index->update(state_.outbound)) {
    stop_outbound_unreadable(reporter_, index->failed_path(), index->failed_reason());
  }
  std::string upper = name;
  upper_case_letters(upper);
  long id = index->names().id(fold_case(name));
  if (id < 0) return false;
  show_walk(*index);
  if (index->any_opened()) name = upper;
  found = index->names().held(id);
  return true;
}

// Every flow file is read even after a hit, so that the walk is shown whole.
bool FlowLookup::read_every_flow_file(std::string& name) {
  OutboundDirList& tree = state_.outbound;
  bool found = false;
  FlowWalk walk;
  do {
    bool listed = next_flow_file(reporter_, tree, state_.flow_search, walk, state_.flow_name);
    witnesses_.tell(FlowPosition{tree.dirs[static_cast<std::size_t>(walk.dir)], state_.flow_name});
    if (listed) {
      if (search_flow_file(fs_, reporter_, tree, walk.dir, state_.flow_name, name).names)
        found = true;
    } else {
      ++walk.dir;
      walk.first = true;
    }
  } while (walk.dir <= tree.outbound_last());
  return found;
}

bool FlowLookup::names(std::string& name, int inbound, const std::vector<FoundEntry>& listed) {
  if (no_tree(state_.outbound)) return false;
  bool found = false;
  if (look_up_in_index(name, inbound, listed, found)) return found;
  return read_every_flow_file(name);
}

bool FlowLookup::known_unnamed(const std::string& name, int inbound) {
  if (no_tree(state_.outbound)) return true;
  FlowIndex* index = state_.flow_index.get();
  if (index == nullptr || state_.indexed_inbound != inbound) return false;
  long id = index->names().id(fold_case(name));
  return id >= 0 && !index->names().held(id);
}

}  // namespace kelpie
