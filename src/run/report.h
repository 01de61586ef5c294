// Reporting: every message is told to the run's witnesses (the message
// window, the log); the log's own writes go through the run's LogWitness.
#pragma once

#include <string_view>

#include "witness/visible.h"

namespace kelpie {

struct Run;

/// Tells the run's witnesses the message `text`: the message window shows
/// it, and the log appends it as one line, with LogStamp and " KELPIE "
/// ahead of it in Binkley style. `text` is the program's own; a trailing
/// "\n" leaves an empty line after it. In a check it goes to standard
/// error instead.
void report(Run& run, std::string_view text);

/// As above for the program's text `text` followed by outside data `data`
/// (a file name, a directory), which is shown through `visible`.
void report(Run& run, std::string_view text, std::string_view data);

/// Appends `text` unchanged to the log, after the lines the log has
/// gathered, in one write (see LogWitness::write).
void append_log(Run& run, std::string_view text);

/// Stops the run when its log cannot be used (see
/// LogWitness::refuse_unusable).
void refuse_unusable_log(Run& run);

/// Stops the run as a log that cannot be written does (see
/// LogWitness::stop_unusable).
[[noreturn]] void stop_log_unusable(Run& run, std::string_view reason);

}  // namespace kelpie
