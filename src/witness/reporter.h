// Reporting and stopping, as every part of a run does it: a message is told
// to the run's witnesses (the message window, the log), and a stop tells
// them that the run stops before it throws FatalStop.
#pragma once

#include <string_view>

#include "witness/event.h"
#include "witness/stop.h"

namespace kelpie {

/// What a part of the run is given to say something and to stop the run.
class Reporter {
 public:
  /// Tells `witnesses`; while `checking` holds (a --check), messages go to
  /// standard error instead and no log line is written.
  Reporter(Witnesses& witnesses, const bool& checking) : witnesses_(witnesses), checking_(checking) {}
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  /// Tells the witnesses the message `text`: the message window shows it,
  /// and the log appends it as one line. `text` is the program's own; a
  /// trailing "\n" leaves an empty line after it. In a check it goes to
  /// standard error instead.
  void report(std::string_view text);
  /// As above for the program's text `text` followed by outside data `data`
  /// (a file name, a directory), which is shown through `visible`.
  void report(std::string_view text, std::string_view data);

  /// Stops the run: writes `message` to `channel` (through report for the
  /// scan's stops), rings the bell when `bell` is set, tells the witnesses
  /// that the run stops (the log writes what it gathered, the screen shows
  /// its last frame), and throws FatalStop with `code`.
  [[noreturn]] void stop(std::string_view message, Channel channel, bool bell, ExitCode code);
  /// As stop, with a second line after `message` on the same channel:
  /// `what` (outside data such as a path, shown through `visible`), ": " and
  /// `reason` (the system's text for the error).
  [[noreturn]] void stop(std::string_view message, std::string_view what, std::string_view reason,
                         Channel channel, bool bell, ExitCode code);

 private:
  void write_on(Channel channel, std::string_view text);

  Witnesses& witnesses_;
  const bool& checking_;
};

}  // namespace kelpie
