// The flow-file search.
#pragma once

#include <string>

namespace kelpie {

struct Run;

/// Stops the run because the outbound tree cannot be read whole at `path`:
/// "ERROR!!:Error while reading the ?.LO-File!" reported, then a line with
/// `path` and `reason`, the bell, exit 1.
[[noreturn]] void stop_outbound_unreadable(Run& run, const std::string& path,
                                           const std::string& reason);

/// Finds the next flow file ("*.?lo") of outbound directory
/// scan.flow_dir_index into scan.flow_name. Returns true when one was found.
/// Always leaves scan.flow_first false. A directory that cannot be listed
/// whole is a fatal stop with exit 1.
bool next_flow_file(Run& run);

/// Reads the flow file scan.flow_name and sets scan.found_in_flow when a
/// line of it holds scan.current_name. Upper-cases current_name once the
/// file is open. Returns 0 when read to its end, 1 when it no longer exists
/// (the mailer deletes a flow file once it is sent). A flow file that cannot
/// be opened or read, that is no regular file, that is larger than
/// flow_file_bound or reads on past it, or whose name is a symbolic link
/// owned by neither root nor the run's user, is a fatal stop with exit 1.
int search_flow_file(Run& run);

}  // namespace kelpie
