#include "run/report.h"

#include "platform/names.h"
#include "run/fatal.h"
#include "run/run.h"

namespace kelpie {

namespace {

// The length of the valid UTF-8 sequence that starts at `at` in `data`, or 0
// when the byte there starts none: a lone continuation byte, a sequence cut
// short, an overlong form, a surrogate or a code point above U+10FFFF.
std::size_t utf8_length(std::string_view data, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > data.size()) return 0;
  // The second byte's range narrows for the leads whose shortest forms,
  // surrogates or upper limit it decides.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// True when the sequence of `length` bytes at `at` is a control character:
// C0 (below 0x20), DEL, or C1 (U+0080 to U+009F, C2 80 to C2 9F), which a
// terminal may take as the start of an escape sequence.
bool is_control(std::string_view data, std::size_t at, std::size_t length) {
  auto lead = static_cast<unsigned char>(data[at]);
  if (length == 1) return lead < 0x20 || lead == 0x7F;
  return length == 2 && lead == 0xC2 && static_cast<unsigned char>(data[at + 1]) <= 0x9F;
}

}  // namespace

bool valid_utf8(std::string_view data) {
  for (std::size_t at = 0; at < data.size();) {
    std::size_t length = utf8_length(data, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string visible(std::string_view data) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size());
  for (std::size_t at = 0; at < data.size();) {
    std::size_t length = utf8_length(data, at);
    if (length != 0 && !is_control(data, at, length)) {
      out.append(data.substr(at, length));
      at += length;
      continue;
    }
    // A control character is shown byte by byte; a byte that is no part of
    // valid UTF-8 is shown alone.
    for (std::size_t end = at + (length == 0 ? 1 : length); at < end; ++at) {
      auto c = static_cast<unsigned char>(data[at]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

void report(Run& run, std::string_view text) {
  Console& console = run.console;
  // A check writes no log line: what would stop a run (a listing or a flow
  // file that cannot be read) is told on standard error instead.
  if (run.checking) {
    while (text.ends_with('\n')) text.remove_suffix(1);
    std::string line(text);
    line += '\n';
    console.write_stderr(line);
    return;
  }
  select_message_window(run);
  console.put_text(text);
  console.put_char('\n');
  run.message_row = console.where_y();
  console.set_window(1, 1, screen_columns, screen_rows);
  console.flush();

  std::string line;
  line.reserve(run.log_stamp.size() + text.size() + 10);
  if (run.settings.binkley_style) {
    line += run.log_stamp;
    line += " KELPIE ";
  }
  line += text;
  line += '\n';
  append_log(run, line);
}

void report(Run& run, std::string_view text, std::string_view data) {
  std::string whole(text);
  whole += visible(data);
  report(run, whole);
}

void stop_log_unusable(Run& run, std::string_view reason) {
  fatal_stop(run, "Error while writing the Kelpielogfile\n", run.settings.log_path, reason,
             Channel::standard_output, false, exit_read_error);
}

namespace {

constexpr const char* link_reason = "it is a symbolic link, and a link is never followed";
constexpr const char* not_regular_reason = "it is no regular file";

// Why the log cannot be written, from the code of the failing call.
std::string log_failure(int code) {
  switch (error_kind(code)) {
    case ErrorKind::symbolic_link: return link_reason;
    case ErrorKind::not_regular: return not_regular_reason;
    default: return error_text(code);
  }
}

// Opens the log's directory once for the log's path, so that every line goes
// into that very directory however its path changes meanwhile.
LogTarget& log_target(Run& run) {
  LogTarget& log = run.log;
  if (log.dir && log.path == run.settings.log_path) return log;
  log.path = run.settings.log_path;
  log.name = name_part(log.path);
  int code = run.fs.open_directory(directory_part(log.path), log.dir);
  if (code != 0) stop_log_unusable(run, "its directory cannot be opened: " + error_text(code));
  return log;
}

}  // namespace

void append_log(Run& run, std::string_view text) {
  LogTarget& log = log_target(run);
  int code = run.fs.append_at(*log.dir, log.name, text);
  if (code != 0) stop_log_unusable(run, log_failure(code));
}

void refuse_unusable_log(Run& run) {
  LogTarget& log = log_target(run);
  if (names_device(log.name)) stop_log_unusable(run, not_regular_reason);
  FileStatus status;
  // A name that cannot be looked at yet is left to the first line, which
  // makes the file or says why it cannot.
  if (run.fs.entry_status_at(*log.dir, log.name, status) != 0) return;
  if (status.link) stop_log_unusable(run, link_reason);
  if (!status.regular) stop_log_unusable(run, not_regular_reason);
}

void select_message_window(Run& run) {
  run.console.set_window(2, message_window_top, 48, message_window_bottom);
  run.console.goto_xy(2, run.message_row);
}

}  // namespace kelpie
