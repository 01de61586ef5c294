// Fatal stops of the run (see Reporter::stop).
#pragma once

#include <string_view>

#include "witness/stop.h"

namespace kelpie {

struct Run;

/// Stops the run: writes `message` to `channel` (through `report` for the
/// scan's stops), rings the bell when `bell` is set, tells the witnesses that
/// the run stops (the log writes what it gathered, the screen shows its
/// last frame), and throws FatalStop with `code`.
[[noreturn]] void fatal_stop(Run& run, std::string_view message, Channel channel, bool bell,
                             ExitCode code);

/// As fatal_stop, with a second line after `message` on the same channel:
/// `what` (outside data such as a path, shown through `visible`), ": " and
/// `reason` (the system's text for the error).
[[noreturn]] void fatal_stop(Run& run, std::string_view message, std::string_view what,
                             std::string_view reason, Channel channel, bool bell, ExitCode code);

}  // namespace kelpie
