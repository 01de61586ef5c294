// The scan's fatal stops: a directory or a flow file it cannot read whole,
// and a path that another user can change under a run as root.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "witness/reporter.h"

namespace kelpie {

/// Stops the run because the inbound `dir` cannot be listed whole (`error`,
/// the system's code): "ERROR!!:Error while reading the Inbound!" and a line
/// with the path and the reason, exit 1.
[[noreturn]] void stop_inbound_unreadable(Reporter& reporter, const std::string& dir, Status error);

/// Stops the run because the outbound tree cannot be read whole at `path`:
/// "ERROR!!:Error while reading the ?.LO-File!" reported, then a line with
/// `path` and `reason`, the bell, exit 1.
[[noreturn]] void stop_outbound_unreadable(Reporter& reporter, const std::string& path,
                                           const std::string& reason);

/// Stops a run as root because another user can change `found.path` (or
/// it cannot be told who can), on the way to `path`, the run's `kind`
/// ("Inbounddirectory", "configuration"): as root the run could be led
/// anywhere by that user's links, renames and writes. Exit 1, on standard
/// output: "Error: Kelpie runs as root, and another user can change PATH !",
/// what gives that power, and how to run instead.
[[noreturn]] void stop_foreign(Reporter& reporter, const ForeignPath& found, const std::string& path,
                               std::string_view kind);

}  // namespace kelpie
