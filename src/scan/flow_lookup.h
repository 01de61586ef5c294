// Looking a name up in the flow-file index instead of reading every flow
// file again.
#pragma once

namespace kelpie {

struct Run;

/// Makes the flow-file index for this run. Does nothing without an
/// outbound tree.
void start_flow_index(Run& run);

/// Decides about scan.current_name from the index, which holds the names of
/// the inbound directory in hand (as its listing found them; a new
/// directory's names make every flow file be read again), brought up to
/// date with the outbound tree first (directories that appeared are walked,
/// those that went are dropped; see FlowIndex::update): sets
/// scan.found_in_flow when a flow file holds the name, and upper-cases
/// current_name when at least one flow file could be opened, as reading
/// every flow file would. In a terminal the walk
/// over the tree is shown in the status column. Returns false when the index
/// does not know the name, having changed nothing but the tree (the caller
/// reads every flow file instead). A directory or flow file that cannot be
/// read is a fatal stop with exit 1.
bool look_up_in_index(Run& run);

/// Looks scan.current_name up in every flow file of every outbound
/// directory: in the index when it knows the name, else by reading each
/// flow file from scan.flow_dir_index on. Sets scan.found_in_flow when a
/// flow file holds the name (never clears it). Does nothing without an
/// OUTBOUND.
void search_outbound(Run& run);

}  // namespace kelpie
