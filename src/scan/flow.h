// The flow-file search.
#pragma once

namespace kelpie {

struct Run;

/// Finds the next flow file ("*.?lo") of outbound directory
/// scan.flow_dir_index into scan.flow_name. Returns true when one was found.
/// Always leaves scan.flow_first false.
bool next_flow_file(Run& run);

/// Reads the flow file scan.flow_name and sets scan.found_in_flow when a
/// word holds scan.current_name. Upper-cases current_name once the file is
/// open. Returns 0 when read to its end, 1 when it could not be opened; a read
/// error is a fatal stop with exit 1.
int search_flow_file(Run& run);

}  // namespace kelpie
