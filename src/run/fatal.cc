/*
 * Hands each stop unchanged to the run's reporter; both overloads are declared noreturn, so
 * reporter.stop must leave by throwing, never by returning.
 */
#include "run/fatal.h"

#include "run/run.h"

namespace kelpie {

void fatal_stop(Run& run, std::string_view message, std::string_view what,
                std::string_view reason, Channel channel, bool bell, ExitCode code) {
  run.reporter.stop(message, what, reason, channel, bell, code);
}

void fatal_stop(Run& run, std::string_view message, Channel channel, bool bell, ExitCode code) {
  run.reporter.stop(message, channel, bell, code);
}

}  // namespace kelpie
