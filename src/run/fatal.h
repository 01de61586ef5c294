// Fatal stops and the program's exit codes.
#pragma once

#include <string_view>

namespace kelpie {

struct Run;

/// The process's exit codes.
enum ExitCode : int {
  exit_ok = 0,              ///< the session ran to its end
  exit_read_error = 1,      ///< a file cannot be opened or read
  exit_bad_option = 1,      ///< the command line holds a wrong option
  exit_check_warned = 1,    ///< --check printed a warning
  exit_missing_directory = 2,  ///< a configured directory does not exist
  exit_inbound_in_use = 3      ///< another Kelpie is tidying an inbound directory
};

/// Where a fatal message is written.
enum class Channel { standard_output, standard_error, report };

/// Thrown by fatal_stop once the stop's visible work is done; main turns it
/// into the exit code. Nothing else catches it.
struct FatalStop {
  ExitCode code;
};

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
