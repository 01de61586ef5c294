// Reporting: every message is told to the run's witnesses (the message
// window, the log), and the log file is written through its directory.
#pragma once

#include <string>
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
/// gathered, in one write (see append_log_now).
void append_log(Run& run, std::string_view text);

/// Appends `text` unchanged to the log file now, through the log's directory,
/// opened at the first line (or by refuse_unusable_log) and kept. The log
/// file stays open between writes while its name leads to it (see
/// FileSystem::append_kept_at), so that a log rotated by renaming or by
/// truncating loses no line. When the directory cannot be opened, the log
/// is a symbolic link or no regular file, or its open, write or close
/// fails: "Error while writing the Kelpielogfile\n" on standard output with
/// a line giving the log's path and the reason, and exit 1, without the
/// bell.
void append_log_now(Run& run, std::string_view text);

/// Closes the log file held open by append_log_now, stopping the run as
/// append_log_now does when the close reports a write the file system
/// could not keep.
void close_log(Run& run);

/// Opens the log's directory and stops the run as append_log does when it
/// cannot be opened, or the log's name there is a symbolic link (dangling or
/// not) or no regular file (a FIFO, a directory, a device): such a log could
/// lead the lines elsewhere, block the run or swallow its lines. Returns
/// when the name is a regular file or nothing stands there yet.
void refuse_unusable_log(Run& run);

/// Stops the run as append_log does when the log cannot be written:
/// "Error while writing the Kelpielogfile" on standard output, a line with
/// the log's path and `reason`, exit 1.
[[noreturn]] void stop_log_unusable(Run& run, std::string_view reason);

}  // namespace kelpie
