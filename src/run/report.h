// Reporting: every message goes to the message window and, as one line, to
// the log file.
#pragma once

#include <string>
#include <string_view>

namespace kelpie {

struct Run;

/// Returns `data` with every control character (bytes below 0x20, 0x7F, and
/// U+0080 to U+009F as UTF-8) and every byte that is no part of valid UTF-8
/// shown as "\xNN", byte by byte, so that a name from outside can never
/// split a log line or act on a terminal. Valid UTF-8 text stays as it is.
std::string visible(std::string_view data);

/// True when `data` is valid UTF-8 throughout (control characters allowed).
bool valid_utf8(std::string_view data);

/// Shows `text` in the message window and appends it to the log, with
/// LogStamp and " KELPIE " ahead of it in Binkley style. `text` is the
/// program's own; a trailing "\n" leaves an empty line after it.
void report(Run& run, std::string_view text);

/// As above for the program's text `text` followed by outside data `data`
/// (a file name, a directory), which is shown through `visible`.
void report(Run& run, std::string_view text, std::string_view data);

/// Appends `text` unchanged to the log file, through the log's directory,
/// opened at the first line (or by refuse_unusable_log) and kept. When the
/// directory cannot be opened, the log is a symbolic link or no regular
/// file, or its open, write or close fails: "Error while writing the
/// Kelpielogfile\n" on standard output with a line giving the log's path and
/// the reason, and exit 1, without the bell.
void append_log(Run& run, std::string_view text);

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

/// Makes the message window current and puts the cursor on column 2 of
/// `message_row` (on the window's top-left cell while it is 0).
void select_message_window(Run& run);

/// The screen rows of the message window.
inline constexpr int message_window_top = 2;
inline constexpr int message_window_bottom = 18;

}  // namespace kelpie
