/*
 * Ends a run in a fixed order: the text goes out as witness events or through report, then come
 * the bell if wanted, the stop event, and a thrown FatalStop that carries the exit code.
 */
#include "run/fatal.h"

#include <string>

#include "run/report.h"
#include "run/run.h"

namespace kelpie {

namespace {

void write_on(Run& run, Channel channel, std::string_view text) {
  switch (channel) {
    case Channel::standard_output:
      run.witnesses.tell(Text{Stream::standard_output, text, true});
      break;
    case Channel::standard_error: run.witnesses.tell(Text{Stream::standard_error, text}); break;
    case Channel::report: report(run, text); break;
  }
}

}  // namespace

void fatal_stop(Run& run, std::string_view message, std::string_view what,
                std::string_view reason, Channel channel, bool bell, ExitCode code) {
  write_on(run, channel, message);
  std::string detail = visible(what);
  detail += ": ";
  detail += reason;
  // Only the two stream channels get a line feed here; report is handed the bare line.
  if (channel != Channel::report) detail += '\n';
  write_on(run, channel, detail);
  // The message is out already, so an empty one is passed on.
  fatal_stop(run, {}, channel, bell, code);
}

void fatal_stop(Run& run, std::string_view message, Channel channel, bool bell, ExitCode code) {
  if (!message.empty()) write_on(run, channel, message);
  if (bell) run.witnesses.tell(Bell{});
  run.witnesses.tell(Stopped{});
  throw FatalStop{code};
}

}  // namespace kelpie
