#include "app/check.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/session.h"
#include "config/config_file.h"
#include "config/exceptions.h"
#include "config/layout.h"
#include "console/console.h"
#include "platform/names.h"
#include "run/run.h"
#include "run/scan_run.h"
#include "scan/flow.h"
#include "scan/inbound.h"
#include "scan/outbound.h"
#include "scan/scan_state.h"
#include "witness/stop.h"
#include "witness/visible.h"

namespace kelpie {

namespace {

using DirIdentity = std::pair<std::uint64_t, std::uint64_t>;

// What the check prints, in order, and its warnings apart: a quiet check
// prints those alone, and any of them makes its exit code 1. A warning is
// printed once, however many directives lead to it (the log in an inbound
// named twice).
struct CheckOutput {
  std::string text;
  std::string warnings;
  std::set<std::string> warned;
  int warning_count = 0;

  CheckOutput& operator+=(const std::string& more) {
    text += more;
    return *this;
  }
  void warn(const std::string& what) {
    if (!warned.insert(what).second) return;
    std::string line = "Warning: " + what + "\n";
    text += line;
    warnings += line;
    ++warning_count;
  }
};

// What the check reads of the configuration: the file system its paths
// lead into, the settings, and the record of what its file said.
struct Configured {
  FileSystem& fs;
  const Settings& settings;
  const ConfigRecord& record;
};

// The identity of directory `dir` (a trailing '/' allowed); false when the
// system cannot tell it.
bool identity_of(FileSystem& fs, const std::string& dir, DirIdentity& identity) {
  FileStatus status;
  if (!fs.status(dir.empty() ? "." : dir, status).ok()) return false;
  identity = {status.device, status.inode};
  return true;
}

std::string on_off(bool on) { return on ? "on" : "off"; }

// A directive as a warning names it: the configuration's place, the keyword
// and the path; a path that no line sets (a default) is named `what`.
std::string named(const Configured& config, std::string_view what, std::string_view keyword, int nth,
                  const std::string& path) {
  int line = directive_line(config.record, keyword, nth);
  if (line == 0) return std::string(what) + " " + visible(path);
  return config_place(config.settings, line) + std::string(keyword) + " " + visible(path);
}

std::string directive_text(const Configured& config, std::string_view keyword, int nth,
                           const std::string& path) {
  return named(config, keyword, keyword, nth, path);
}

void print_settings(const Configured& config, bool dry_run, CheckOutput& out) {
  out += "Configuration " + visible(config.settings.config_path) + ":\n";
  for (const ConfigDirective& directive : config.record.directives) {
    out += "  line " + std::to_string(directive.keyword.line) + ": " +
           visible(directive.keyword.word);
    for (const std::string& value : directive.values) {
      out += " ";
      out += visible(value);
    }
    if (directive.values.empty()) out += "  (skipped: the list is full)";
    out += "\n";
  }
  const Settings& settings = config.settings;
  out += "Moving is " + on_off(settings.moving);
  if (dry_run) out += " (--dry-run)";
  out += ", overwrite is " + (settings.keep_both ? std::string("keep (a taken name gets a number)")
                                                 : on_off(settings.overwrite)) +
         ", Binkley-style log is " +
         on_off(settings.binkley_style) + "\n";
  out += settings.tic_files ? "Files that a .TIC file in their inbound describes stay\n"
                             : "Files that a .TIC file describes are moved like any other (TICFILES no)\n";
  if (settings.min_age_minutes > 0) {
    out += "Files younger than " + std::to_string(settings.min_age_minutes) +
           " minutes are left for the next run\n";
  }
  out += "Log file: " + visible(settings.log_path) + "\n";
  out += "Journal: " + visible(settings.journal_path) + "\n";
  // A check as root got here only when the directories passed.
  if (running_as_root()) {
    out += "Runs as root: no other user can change the directories it acts in, nor any "
           "directory or link above them\n";
  }
  out += "Exception file: " + visible(settings.exception_path);
  FileStatus status;
  bool found = config.fs.status(settings.exception_path, status).ok() && status.regular;
  out += found ? "\n" : " (none there)\n";
  if (!found) {
    out.warn("no exception file at " + visible(settings.exception_path) +
             ": a run declares no exception, and every packet and bundle that no flow file "
             "names would be moved");
  }
}

// Lists every file of every inbound directory through the scan's own search
// and names those that the exception file declares.
void print_inbounds(Run& run, CheckOutput& out) {
  for (const std::string& dir : run.settings.inbound_dirs) {
    InboundFiles files(run.held_dirs, run.reporter, run.scan.inbound_search, dir);
    long files_seen = 0;
    std::string names;
    while (files.next()) {
      ++files_seen;
      const std::string& name = files.entry().name;
      if (run.exceptions.declares_now(name)) names.append(" ").append(visible(name));
    }
    out += "Inbound " + visible(dir) + ": " + std::to_string(files_seen) + " files, exceptions there now:" +
           (names.empty() ? std::string(" none") : names) + "\n";
  }
}

// Counts the flow files of the outbound tree through the scan's own search,
// and reads each one whole as a run does, so that a flow file a run could
// not open or read stops the check as it would stop the run.
long count_flow_files(Run& run) {
  ScanState& scan = run.scan;
  long count = 0;
  std::string name;  // an empty name matches nothing; the file is read to its end
  for (FlowWalk walk; walk.dir <= run.outbound.outbound_last(); ++walk.dir) {
    walk.first = true;
    while (next_flow_file(run.reporter, run.outbound, scan.flow_search, walk, scan.flow_name)) {
      if (!search_flow_file(run.fs, run.reporter, run.outbound, walk.dir, scan.flow_name, name).gone) ++count;
    }
  }
  return count;
}

void print_outbound(Run& run, CheckOutput& out) {
  if (run.settings.outbound_dir.empty()) {
    out += "Outbound: none\n";
    return;
  }
  out += "Outbound " + visible(run.settings.outbound_dir) + ": " +
         std::to_string(run.outbound.dirs.size()) + " directories, " +
         std::to_string(count_flow_files(run)) + " flow files\n";
}

// Counts the passed-over words `passed`, and lists them line by line with
// `verbose`.
void list_passed_words(const std::vector<ConfigWord>& passed, bool verbose, CheckOutput& out) {
  if (!passed.empty()) {
    out += "Passed over: " + std::to_string(passed.size()) +
           (passed.size() == 1 ? " word that is no keyword" : " words that are no keyword") +
           (verbose ? "\n" : " (--verbose lists them)\n");
  }
  for (std::size_t i = 0; verbose && i < passed.size(); ++i) {
    if (i == 0 || passed[i - 1].line != passed[i].line) {
      out += "Passed over, line " + std::to_string(passed[i].line) + ":";
    }
    out += " ";
    out += visible(passed[i].word);
    if (i + 1 == passed.size() || passed[i + 1].line != passed[i].line) out += "\n";
  }
}

// Warns of each word of `passed` that begins a line with '#', or that
// misspells a keyword.
void warn_misread_words(const Configured& config, const std::vector<ConfigWord>& passed, CheckOutput& out) {
  const std::vector<int>& hash_lines = config.record.hash_lines;
  for (const ConfigWord& word : passed) {
    if (std::find(hash_lines.begin(), hash_lines.end(), word.line) != hash_lines.end()) {
      if (word.word.starts_with('#')) {
        out.warn(config_place(config.settings, word.line) + visible(word.word) +
                 " begins a line that reads as a comment, " +
                 std::string(hash_hint) + ": its words are read as words");
      }
      continue;
    }
    std::string_view keyword = keyword_near(word.word);
    if (keyword.empty()) continue;
    out.warn(config_place(config.settings, word.line) + visible(word.word) +
             " is no keyword and is passed over; did you mean " + std::string(keyword) + "?");
  }
}

// Passed-over words outside a comment are counted, and listed line by line
// with --verbose; the words after a ';' word on its line are the comment's
// own and pass clean. A word outside a comment that misspells a keyword, a
// line that begins with '#', and a keyword that acts behind a ';' word are
// warned of: each leaves a setting other than meant.
void print_words(const Configured& config, bool verbose, CheckOutput& out) {
  std::vector<ConfigWord> passed;
  for (const ConfigWord& word : config.record.passed_over) {
    if (!word.after_semicolon) passed.push_back(word);
  }
  list_passed_words(passed, verbose, out);
  warn_misread_words(config, passed, out);
  for (const ConfigWord& word : config.record.after_comment) {
    out.warn(config_place(config.settings, word.line) + visible(word.word) +
             " stands after a ';' word, but it is no comment: it acts");
  }
  for (const ConfigDirective& directive : config.record.directives) {
    if (!equal_folded(directive.keyword.word, "SMOVE") || directive.values.size() != 2) continue;
    const std::string& ext = directive.values[1];
    if (ext.starts_with('.')) continue;
    out.warn(config_place(config.settings, directive.keyword.line) + "the SMOVE extension " + visible(ext) +
             " has no leading dot and matches no file; write ." + visible(ext));
  }
}

// The patterns of the exception file and how many files each matches now.
// A pattern without a wildcard that matches nothing is most likely a
// pattern meant for many names (".pkt" for "*.pkt"); a word that looks like
// a comment is a pattern all the same, since the file has no comments.
void print_patterns(const Settings& settings, const ExceptionTable& exceptions, CheckOutput& out) {
  const std::vector<ExceptionPattern>& patterns = exceptions.patterns;
  if (patterns.empty()) return;
  out += "Exception patterns (files they match now):";
  for (const ExceptionPattern& pattern : patterns) {
    out += " " + visible(pattern.word) + " (" + std::to_string(pattern.matches) + ")";
  }
  out += "\n";
  for (const ExceptionPattern& pattern : patterns) {
    const std::string& word = pattern.word;
    const std::string place =
        visible(settings.exception_path) + ": line " + std::to_string(pattern.line) + ": ";
    if (word.starts_with('#') || word.starts_with(';') || word.starts_with("//")) {
      out.warn(place + "the exception pattern " + visible(word) +
               " looks like a comment, but the exception file has none: every word is a "
               "pattern");
    } else if (word.find_first_of("*?") == std::string::npos && pattern.matches == 0) {
      out.warn(place + "the exception pattern " + visible(word) +
               " holds no wildcard and matches no file now" +
               (word.starts_with('.') ? "; *" + visible(word) + " was meant?" : ""));
    }
  }
}

// The zone directories beside OUTBOUND are part of the tree; where the
// directory that holds OUTBOUND cannot be listed they cannot be found, and
// the check says so.
void warn_zone_siblings(FileSystem& fs, const OutboundDirList& outbound, CheckOutput& out) {
  if (outbound.above || outbound.zone_base.empty()) return;
  const std::string& parent = outbound.above_path;
  std::vector<ListedEntry> entries;
  std::unique_ptr<DirHandle> handle;
  Status listed = fs.open_directory(parent, handle);
  if (listed.ok()) listed = fs.list_directory_at(*handle, entries);
  if (listed.ok()) return;
  out.warn(visible(parent.empty() ? "." : parent) +
           " cannot be listed, so zone directories beside OUTBOUND cannot be looked for: " + listed.text());
}

// Warns of `dir` (named `what`) when it or one of the directories above it is
// a directory of the outbound tree. The walk leaves tidied directories out,
// so the tree's own list cannot tell; the path's ancestors can.
void warn_inside_outbound(const Configured& config, const OutboundDirList& outbound, const std::string& dir,
                          std::string_view keyword, int nth, CheckOutput& out) {
  std::set<DirIdentity> walked;
  for (const std::string& outbound_dir : outbound.dirs) {
    DirIdentity identity;
    if (identity_of(config.fs, outbound_dir, identity)) walked.insert(identity);
  }
  std::string ancestor = dir;
  while (!ancestor.empty()) {
    DirIdentity identity;
    if (identity_of(config.fs, ancestor, identity) && walked.count(identity) != 0) {
      out.warn(directive_text(config, keyword, nth, dir) + " lies inside the outbound tree");
      return;
    }
    // Without its trailing separators the path's directory part is its
    // parent; with them it would be the path itself, and the walk up would
    // never end.
    while (!ancestor.empty() && is_path_separator(ancestor.back())) ancestor.pop_back();
    ancestor = directory_part(ancestor);
  }
}

void warn_layout(const Configured& config, const OutboundDirList& outbound, CheckOutput& out) {
  const Settings& settings = config.settings;
  if (settings.outbound_dir.empty()) {
    out.warn(visible(settings.config_path) +
             ": no OUTBOUND: no flow file is read, and every file that is no exception is "
             "reported as one to move (a run that moves files stops)");
  } else {
    warn_zone_siblings(config.fs, outbound, out);
    // A run that moves stopped on these already.
    std::string overlap = tree_overlap(config.fs, config.settings, config.record);
    if (!overlap.empty()) out.warn(overlap + " (a run that moves files stops)");
    if (!settings.move_dir.empty()) {
      warn_inside_outbound(config, outbound, settings.move_dir, "MOVE", -1, out);
    }
    for (std::size_t i = 0; i < settings.submoves.size(); ++i) {
      warn_inside_outbound(config, outbound, settings.submoves[i].dir, "SMOVE", static_cast<int>(i), out);
    }
  }
  if (settings.move_dir.empty()) {
    out.warn(visible(settings.config_path) +
             ": no MOVE: a file to move that no SMOVE takes has no directory to go to (a run that "
             "moves files stops)");
  }
  // (A journal in a tidied directory stops the check as it stops a run.)
  DirIdentity log_dir;
  if (identity_of(config.fs, directory_part(settings.log_path), log_dir)) {
    for (const std::string& dir : settings.inbound_dirs) {
      DirIdentity inbound;
      if (identity_of(config.fs, dir, inbound) && inbound == log_dir) {
        out.warn(named(config, "the log file", "LOGFILE", -1, settings.log_path) +
                 " lies in the tidied directory " + visible(dir));
      }
    }
  }
}

// The log is opened, appended to and closed for every line, as the run's
// user, and so is the journal for every record: an existing file must take
// appends, a new one its directory must let it be made.
void warn_append_access(const Configured& config, std::string_view what, std::string_view keyword,
                        const std::string& file, CheckOutput& out) {
  FileStatus status;
  if (config.fs.status(file, status).ok()) {
    Status access = config.fs.may_access(file, true);
    if (!access.ok()) {
      out.warn(named(config, what, keyword, -1, file) + " cannot be written: " + access.text());
    }
    return;
  }
  std::string dir = directory_part(file);
  Status access = config.fs.may_access(dir.empty() ? "." : dir, true);
  if (!access.ok()) {
    out.warn(named(config, what, keyword, -1, file) + " cannot be made in " +
             visible(dir.empty() ? "." : dir) + ": " + access.text());
  }
}

void warn_log_access(const Configured& config, CheckOutput& out) {
  warn_append_access(config, "the log file", "LOGFILE", config.settings.log_path, out);
  if (config.settings.moving) {
    warn_append_access(config, "the journal", "JOURNAL", config.settings.journal_path, out);
  }
}

// Every tidied and target directory is listed and written by a run.
void warn_directory_access(const Configured& config, CheckOutput& out) {
  auto test = [&](std::string_view keyword, int nth, const std::string& dir) {
    Status access = config.fs.may_access(dir, true);
    if (!access.ok()) {
      out.warn(directive_text(config, keyword, nth, dir) + " cannot be listed and written: " + access.text());
    }
  };
  const Settings& settings = config.settings;
  for (std::size_t i = 0; i < settings.inbound_dirs.size(); ++i) {
    test("INBOUND", static_cast<int>(i), settings.inbound_dirs[i]);
  }
  if (!settings.move_dir.empty()) test("MOVE", -1, settings.move_dir);
  for (std::size_t i = 0; i < settings.submoves.size(); ++i) {
    test("SMOVE", static_cast<int>(i), settings.submoves[i].dir);
  }
}

// One directory named twice as INBOUND is scanned twice; a MOVE or SMOVE
// that is an inbound moves files to where they were.
void warn_same_directories(const Configured& config, CheckOutput& out) {
  const Settings& settings = config.settings;
  std::vector<DirIdentity> inbounds(settings.inbound_dirs.size());
  std::vector<bool> known(settings.inbound_dirs.size());
  for (std::size_t i = 0; i < inbounds.size(); ++i) {
    known[i] = identity_of(config.fs, settings.inbound_dirs[i], inbounds[i]);
    for (std::size_t j = 0; j < i && known[i]; ++j) {
      if (!known[j] || inbounds[j] != inbounds[i]) continue;
      out.warn(directive_text(config, "INBOUND", static_cast<int>(i), settings.inbound_dirs[i]) +
               " is the same directory as INBOUND " + visible(settings.inbound_dirs[j]) +
               " (line " + std::to_string(directive_line(config.record, "INBOUND", static_cast<int>(j))) +
               "): it is scanned twice");
      break;
    }
  }
  auto test = [&](std::string_view keyword, int nth, const std::string& dir) {
    DirIdentity identity;
    if (dir.empty() || !identity_of(config.fs, dir, identity)) return;
    for (std::size_t i = 0; i < inbounds.size(); ++i) {
      if (!known[i] || inbounds[i] != identity) continue;
      out.warn(directive_text(config, keyword, nth, dir) + " is the tidied directory INBOUND " +
               visible(settings.inbound_dirs[i]));
      return;
    }
  };
  test("MOVE", -1, settings.move_dir);
  for (std::size_t i = 0; i < settings.submoves.size(); ++i) {
    test("SMOVE", static_cast<int>(i), settings.submoves[i].dir);
  }
}

// A relative path is taken from the working directory, which is wherever
// the run is started: a systemd service starts in '/', the Windows Task
// Scheduler in the system's own directory.
void warn_relative_paths(const Configured& config, CheckOutput& out) {
  const Settings& settings = config.settings;
  std::string here = working_directory();
  auto test = [&](std::string_view what, std::string_view keyword, int nth, const std::string& path) {
    if (path.empty() || is_absolute_path(path)) return;
#ifdef _WIN32
    std::string elsewhere = ", but a scheduled run starts Kelpie elsewhere";
#else
    std::string elsewhere = ", but a timer starts Kelpie in /, where it is /" + visible(path);
#endif
    std::string subject = keyword.empty() ? std::string(what) + " " + visible(path)
                                          : named(config, what, keyword, nth, path);
    out.warn(subject + " is a relative path: from here it is " + visible(here + path) + elsewhere);
  };
  test("the configuration", "", 0, settings.config_path);
  test("OUTBOUND", "OUTBOUND", -1, settings.outbound_dir);
  for (std::size_t i = 0; i < settings.inbound_dirs.size(); ++i) {
    test("INBOUND", "INBOUND", static_cast<int>(i), settings.inbound_dirs[i]);
  }
  test("MOVE", "MOVE", -1, settings.move_dir);
  for (std::size_t i = 0; i < settings.submoves.size(); ++i) {
    test("SMOVE", "SMOVE", static_cast<int>(i), settings.submoves[i].dir);
  }
  test("the log file", "LOGFILE", -1, settings.log_path);
}

}  // namespace

int run_check(Run& run) {
  run.checking = true;
  read_settings(run);
  load_exceptions(run);
  build_outbound_list(run, false);
  CheckOutput out;
  out += "\n";
  const Configured config{run.fs, run.settings, run.config_record};
  print_settings(config, run.dry_run, out);
  print_inbounds(run, out);
  print_patterns(run.settings, run.exceptions, out);
  print_outbound(run, out);
  print_words(config, run.verbose, out);
  warn_layout(config, run.outbound, out);
  warn_same_directories(config, out);
  warn_relative_paths(config, out);
  warn_log_access(config, out);
  warn_directory_access(config, out);
  out += "Nothing was touched.\n";
  if (run.console.quiet()) {
    run.console.write_stdout_always(out.warnings);
  } else {
    run.console.write_stdout(out.text);
  }
  return out.warning_count == 0 ? exit_ok : exit_check_warned;
}

}  // namespace kelpie
