#include "config/config_file.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/names.h"
#include "platform/words.h"
#include "run/fatal.h"
#include "run/report.h"
#include "run/run.h"

namespace kelpie {

namespace {

enum class Keyword { none, outbound, inbound, move, smove, logonly, logfile, overwrite, binkstyle };

constexpr std::array<std::pair<std::string_view, Keyword>, 8> keywords = {{
    {"OUTBOUND", Keyword::outbound},
    {"INBOUND", Keyword::inbound},
    {"MOVE", Keyword::move},
    {"SMOVE", Keyword::smove},
    {"LOGONLY", Keyword::logonly},
    {"LOGFILE", Keyword::logfile},
    {"OVERWRITE", Keyword::overwrite},
    {"BINKSTYLE", Keyword::binkstyle},
}};

Keyword keyword_of(std::string_view word) {
  for (const auto& [name, keyword] : keywords) {
    if (equal_folded(word, name)) return keyword;
  }
  return Keyword::none;
}

// The configuration file cannot be opened or read: the message, then the
// path tried and the system's reason, so that a sysop sees which file was
// meant. `reason` is taken right after the failing call.
[[noreturn]] void config_read_error(Run& run, const std::string& reason) {
  fatal_stop(run, "Error while reading the Configfile\n", run.settings.config_path, reason,
             Channel::standard_error, true, exit_read_error);
}

// A switch with a value other than yes or no: the run stops before anything
// is touched, since a misspelt value would otherwise mean the opposite of
// what was meant (a dry run that moves files).
[[noreturn]] void switch_value_error(Run& run, const std::string& keyword,
                                     const std::string& value) {
  std::string message = "Error while reading the Configfile\n";
  message += visible(keyword);
  message += " takes yes or no, not: ";
  message += visible(value);
  message += "\n";
  fatal_stop(run, message, Channel::standard_error, true, exit_read_error);
}

// A value word is mandatory: the end of the file where one is expected is
// the same read error as a failing read. Values are taken whole, whatever
// their length, so that no cut path or extension is ever acted on.
std::string read_value(Run& run, WordReader& words) {
  std::string value;
  WordResult result = words.next(value);
  if (result == WordResult::end) config_read_error(run, "a value is missing at the end of the file");
  if (result == WordResult::error) config_read_error(run, last_system_error());
  run.config_record.directives.back().values.push_back(value);
  return value;
}

// A directory or log path that holds a control byte (a NUL above all, which
// would cut the path short at the system call) is a read error naming its
// line: such a path would never be the one that is written.
std::string read_path(Run& run, WordReader& words) {
  std::string path = read_value(run, words);
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) continue;
    config_read_error(run, "line " + std::to_string(words.line()) + ": " +
                               visible(run.config_record.directives.back().keyword.word) + " " +
                               visible(path) + " holds a control character");
  }
  return path;
}

// Appends the separator unless the path already ends in one (on POSIX a
// trailing '\' is no separator), then tests the path without it. `kind` names the
// directory in the message, such as "Outbounddirectory".
void normalise_and_test(Run& run, std::string& dir, std::string_view kind) {
  if (!ends_in_separator(dir)) dir += path_separator;
  if (directory_exists(run, dir.substr(0, dir.size() - 1))) return;
  std::string message = "\nError: ";
  message += kind;
  message += " does not exist: ";
  message += visible(dir);
  message += " !\n";
  fatal_stop(run, message, Channel::standard_output, true, exit_missing_directory);
}

// A switch takes yes or no (a to z folded); any other value stops the run.
// The flag is only ever turned off, by `off_value`.
void set_switch(Run& run, WordReader& words, bool& flag, std::string_view off_value) {
  std::string value = read_value(run, words);
  if (!equal_folded(value, "yes") && !equal_folded(value, "no")) {
    switch_value_error(run, run.config_record.directives.back().keyword.word, value);
  }
  if (equal_folded(value, off_value)) flag = false;
}

// Reads the values of `keyword` and applies the directive at once, in file
// order; a full inbound or sub-move list leaves the values unread, so that
// they are taken as words of their own.
void apply_directive(Run& run, WordReader& words, Keyword keyword) {
  Settings& settings = run.settings;
  switch (keyword) {
    case Keyword::none:
      return;
    case Keyword::outbound:
      settings.outbound_dir = read_path(run, words);
      normalise_and_test(run, settings.outbound_dir, "Outbounddirectory");
      return;
    case Keyword::inbound:
      if (settings.inbound_count() >= max_inbound_dirs) return;
      settings.inbound_dirs.push_back(read_path(run, words));
      normalise_and_test(run, settings.inbound_dirs.back(), "Inbounddirectory");
      return;
    case Keyword::move:
      settings.move_dir = read_path(run, words);
      normalise_and_test(run, settings.move_dir, "Movedirectory");
      return;
    case Keyword::smove: {
      if (settings.submove_count() >= max_submove_entries) return;
      SubmoveEntry entry;
      entry.dir = read_path(run, words);
      entry.ext = read_value(run, words);
      settings.submoves.push_back(std::move(entry));
      normalise_and_test(run, settings.submoves.back().dir, "Submovedirectory");
      return;
    }
    case Keyword::logonly:
      set_switch(run, words, settings.moving, "yes");
      return;
    case Keyword::logfile:
      settings.log_path = read_path(run, words);
      return;
    case Keyword::overwrite:
      set_switch(run, words, settings.overwrite, "no");
      return;
    case Keyword::binkstyle:
      set_switch(run, words, settings.binkley_style, "no");
      return;
  }
}

}  // namespace

void read_config(Run& run) {
  run.settings.inbound_dirs.clear();
  ConfigRecord& record = run.config_record;
  record = ConfigRecord{};
  std::unique_ptr<ByteReader> file = run.fs.open_read(run.settings.config_path);
  if (!file) config_read_error(run, last_system_error());
  WordReader words(std::move(file));
  std::string word;
  int comment_line = 0;  // the last line on which a ';' word stood
  for (;;) {
    WordResult result = words.next(word);
    if (result == WordResult::end) return;
    if (result == WordResult::error) config_read_error(run, last_system_error());
    // A word that begins with a semicolon hides only itself.
    if (word[0] == ';') {
      comment_line = words.line();
      continue;
    }
    Keyword keyword = keyword_of(word);
    if (keyword == Keyword::none) {
      record.passed_over.push_back({words.line(), word});
      continue;
    }
    // A keyword after a ';' word acts, though the line looks like a comment.
    if (comment_line == words.line()) record.after_comment.push_back({words.line(), word});
    record.directives.push_back({{words.line(), word}, {}});
    apply_directive(run, words, keyword);
  }
}

bool directory_exists(Run& run, const std::string& path) {
  FileStatus status;
  return run.fs.status(path, status) && (status.directory || status.regular);
}

}  // namespace kelpie
