// How a run stops: the process's exit codes, where a stop's message goes,
// and the value thrown once a stop's visible work is done.
#pragma once

namespace kelpie {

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

/// Thrown by a stop once its visible work is done; main turns it into the
/// exit code. Nothing else catches it.
struct FatalStop {
  ExitCode code;
};

}  // namespace kelpie
