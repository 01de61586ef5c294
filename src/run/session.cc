/*
 * Takes a run from its settings to the closing log line, with all state held in the shared Run.
 * start_up must come first: it resets the settings and looks up the configuration and exception
 * files, which run_program then reads. run_program settles the log path before the session opens,
 * because opening it appends the start line, and builds the outbound list before the inbounds are
 * processed.
 */
#include "run/session.h"

#include <cstdio>
#include <vector>

#include "config/config_file.h"
#include "config/exceptions.h"
#include "console/screen.h"
#include "platform/names.h"
#include "run/report.h"
#include "run/run.h"
#include "scan/inbound.h"
#include "scan/outbound.h"

namespace kelpie {

namespace {

// The banner's note on the tool chain and the system built for.
#ifdef _WIN32
constexpr const char* tool_chain_note = ", built with MinGW-w64 GNU C++ for Windows\n\n";
#else
constexpr const char* tool_chain_note = ", built with GNU C++ for POSIX systems\n\n";
#endif

void print_banner(Run& run) {
  Console& console = run.console;
  console.clear_window();
  std::string text = "\nKelpie ";
  text += version_text;
  text += "- the inbound cleaner, ";
  text += maker_notice;
  text += "\nCompiled on ";
  text += build_date_text;
  text += tool_chain_note;
  text += "Outbounddirectory to use:  ";
  text += visible(run.settings.outbound_dir);
  text += "\n";
  console.write_stdout(text);
}

void open_session(Run& run, const std::string& start_text) {
  build_outbound_list(run);
  std::string start_line = "KELPIE ";
  start_line += version_text;
  start_line += "started on ";
  start_line += start_text;
  start_line += "\n\n";
  // Must come before the first is_own_file call: the own files' identities are taken once, and a
  // log not yet made would be left out for the whole run.
  append_log(run, start_line);
  draw_frame(run);
  show_summary(run, start_text);
  show_declared_exceptions(run);
}

void close_session(Run& run) {
  report(run, "NO MORE FILES IN INBOUNDDIRECTORY!");
  std::string closing = "--- KELPIE SESSION FINISHED ";
  closing += maker_notice;
  closing += "\n\n";
  append_log(run, closing);
  run.console.set_window(1, 1, screen_columns, screen_rows);
}

}  // namespace

std::string format_stamp(const LocalTime& time) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  // Weekday and month count from 0, and the year is printed in full: weekday 0, month 1, day 4
  // gives "Sun Feb 04 14:05:09 1996".
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", days[time.weekday % 7],
                months[time.month % 12], time.day, time.hour, time.minute, time.second,
                time.year);
  return text;
}

std::string find_program_file(FileSystem& fs, const std::string& dir, std::string_view name) {
  std::string exact = dir + std::string(name);
  FileStatus status;
  if (fs.status(exact, status)) return exact;
  std::vector<ListedEntry> entries;
  fs.list_directory(dir, entries);
  std::string best;
  for (const ListedEntry& entry : entries) {
    // Keeps the smallest matching name, so the choice does not hang on the listing's order: of
    // "kelpie.cfg" and "Kelpie.cfg" the latter wins, as 'K' sorts before 'k'. Without a match the
    // exact path is returned, though no such file was found.
    if (equal_folded(entry.name, name) && (best.empty() || entry.name < best)) best = entry.name;
  }
  return best.empty() ? exact : dir + best;
}

void start_up(Run& run, const std::string& program_dir) {
  run.program_dir = program_dir;
  run.settings = Settings{};
  run.settings.config_path = find_program_file(run.fs, program_dir, "KELPIE.CFG");
  run.settings.exception_path = find_program_file(run.fs, program_dir, "KELPIE.EXC");
  run.exceptions = ExceptionTable{};
}

void run_program(Run& run) {
  read_config(run);
  // A fixed text, not a clock: add_line copies it ahead of each message line, so the lines do not
  // show their own times.
  if (run.settings.binkley_style) run.log_stamp = format_stamp(run.clock.now());
  if (run.settings.log_path.empty()) {
    run.settings.log_path = find_program_file(run.fs, run.program_dir, "KELPIE.OUT");
  }
  print_banner(run);
  read_exceptions(run);
  std::string start_text = format_stamp(run.clock.now());
  open_session(run, start_text);
  process_inbounds(run);
  close_session(run);
}

}  // namespace kelpie
