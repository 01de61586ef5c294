#include "run/fatal.h"

#include "run/report.h"
#include "run/run.h"

namespace kelpie {

void fatal_stop(Run& run, std::string_view message, Channel channel, bool bell, ExitCode code) {
  switch (channel) {
    case Channel::standard_output: run.console.write_stdout(message); break;
    case Channel::standard_error: run.console.write_stderr(message); break;
    case Channel::report: report(run, message); break;
  }
  if (bell) run.console.ring_bell();
  run.console.set_window(1, 1, screen_columns, screen_rows);
  run.console.flush();
  throw FatalStop{code};
}

}  // namespace kelpie
