/*
 * Turns messages and stops into events for the witnesses. Both forms of stop end in the same tail,
 * which tells Bell if asked, then Stopped, and then throws, so no code after a stop call runs.
 */
#include "witness/reporter.h"

#include <string>

#include "witness/visible.h"

namespace kelpie {

void Reporter::report(std::string_view text) {
  // A check writes no log line: what would stop a run (a listing or a flow
  // file that cannot be read) is told on standard error instead.
  if (checking_) {
    while (text.ends_with('\n')) text.remove_suffix(1);
    // With the trailing line ends cut first, "a" and "a\n\n" both come out as "a\n".
    std::string line(text);
    line += '\n';
    witnesses_.tell(Text{Stream::standard_error, line});
    return;
  }
  witnesses_.tell(Message{text});
}

void Reporter::report(std::string_view text, std::string_view data) {
  std::string whole(text);
  whole += visible(data);
  report(whole);
}

void Reporter::write_on(Channel channel, std::string_view text) {
  switch (channel) {
    case Channel::standard_output:
      // The true sets `always`, which makes OutputWitness call write_stdout_always.
      witnesses_.tell(Text{Stream::standard_output, text, true});
      break;
    case Channel::standard_error: witnesses_.tell(Text{Stream::standard_error, text}); break;
    case Channel::report: report(text); break;
  }
}

void Reporter::stop(std::string_view message, std::string_view what, std::string_view reason,
                    Channel channel, bool bell, ExitCode code) {
  write_on(channel, message);
  std::string detail = visible(what);
  detail += ": ";
  detail += reason;
  // On the report channel a "\n" would add an empty line after the detail.
  if (channel != Channel::report) detail += '\n';
  write_on(channel, detail);
  // The empty message makes the shared tail skip its own write, as both lines are already out.
  stop({}, channel, bell, code);
}

void Reporter::stop(std::string_view message, Channel channel, bool bell, ExitCode code) {
  if (!message.empty()) write_on(channel, message);
  if (bell) witnesses_.tell(Bell{});
  witnesses_.tell(Stopped{});
  throw FatalStop{code};
}

}  // namespace kelpie
