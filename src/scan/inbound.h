// The inbound scan: the fate of every file in every inbound directory.
#pragma once

#include <string>

namespace kelpie {

struct Run;

/// Finds the next plain file of inbound directory scan.inbound_index into
/// scan.current_name. Returns true when one was found. A directory that
/// cannot be listed whole is a fatal stop with exit 1
/// ("ERROR!!:Error while reading the Inbound!" and a line with the path and
/// the reason).
bool next_inbound_file(Run& run);

/// Stops the run because the inbound `dir` cannot be listed whole (`error`,
/// the system's code): "ERROR!!:Error while reading the Inbound!" and a line
/// with the path and the reason, exit 1.
[[noreturn]] void stop_inbound_unreadable(Run& run, const std::string& dir, int error);

/// Scans every inbound directory and keeps, moves or reports every file; the
/// program's own files (configuration, exceptions, log) lying there are
/// passed over unreported.
void process_inbounds(Run& run);

}  // namespace kelpie
