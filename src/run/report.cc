#include "run/report.h"

#include <algorithm>

#include "run/fatal.h"
#include "run/run.h"

namespace kelpie {

std::string visible(std::string_view data) {
  static constexpr char hex[] = "0123456789abcdef";
  auto is_control = [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  };
  if (std::none_of(data.begin(), data.end(), is_control)) return std::string(data);
  std::string out;
  out.reserve(data.size());
  for (unsigned char c : data) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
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

void stop_log_unusable(Run& run) {
  fatal_stop(run, "Error while writing the Kelpielogfile\n", Channel::standard_output, false,
             exit_read_error);
}

void append_log(Run& run, std::string_view text) {
  if (!run.fs.append(run.settings.log_path, text)) stop_log_unusable(run);
}

void refuse_unusable_log(Run& run) {
  FileStatus status;
  if (run.fs.status(run.settings.log_path, status) && !status.regular) stop_log_unusable(run);
}

void select_message_window(Run& run) {
  run.console.set_window(2, message_window_top, 48, message_window_bottom);
  run.console.goto_xy(2, run.message_row);
}

}  // namespace kelpie
