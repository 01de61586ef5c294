// Start-up and the session: the program's one pass from its files' paths to
// the closing line of the log.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kelpie {

struct Run;

/// Forms "Sun Feb 04 14:05:09 1996" from `time`, with English names.
std::string format_stamp(const LocalTime& time);

/// Returns `dir` + `name` when that file exists; else the first entry of
/// `dir` whose name equals `name` with a to z folded; else `dir` + `name`.
std::string find_program_file(FileSystem& fs, const std::string& dir, std::string_view name);

/// Sets program_dir, the paths of the program's files and the defaults.
void start_up(Run& run, const std::string& program_dir);

/// Runs the whole program after start_up: configuration, log stamp, banner,
/// exceptions, session. Returns normally when the session ended; fatal stops
/// throw FatalStop.
void run_program(Run& run);

}  // namespace kelpie
