#include "config/config_file.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/names.h"
#include "platform/words.h"
#include "run/fatal.h"
#include "run/held_dirs.h"
#include "run/report.h"
#include "run/run.h"

namespace kelpie {

namespace {

enum class Keyword {
  none, outbound, inbound, move, smove, logonly, logfile, overwrite, binkstyle, minage, journal,
  ticfiles
};

constexpr std::array<std::pair<std::string_view, Keyword>, 11> keywords = {{
    {"OUTBOUND", Keyword::outbound},
    {"INBOUND", Keyword::inbound},
    {"MOVE", Keyword::move},
    {"SMOVE", Keyword::smove},
    {"LOGONLY", Keyword::logonly},
    {"LOGFILE", Keyword::logfile},
    {"OVERWRITE", Keyword::overwrite},
    {"BINKSTYLE", Keyword::binkstyle},
    {"MINAGE", Keyword::minage},
    {"JOURNAL", Keyword::journal},
    {"TICFILES", Keyword::ticfiles},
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

// The file is read, but not as meant: the read error's first line, then
// `what` on a line of its own, and the run stops before anything is touched.
[[noreturn]] void meaning_error(Run& run, const std::string& what) {
  fatal_stop(run, "Error while reading the Configfile\n" + what + "\n", Channel::standard_error,
             true, exit_read_error);
}

// A value that is not what its keyword takes stops the run, since a
// misspelt value would otherwise mean the opposite of what was meant (a dry
// run that moves files).
[[noreturn]] void value_error(Run& run, const std::string& keyword, std::string_view takes,
                              const std::string& value) {
  meaning_error(run, visible(keyword) + " takes " + std::string(takes) + ", not: " + visible(value));
}

// A keyword glued to '=' or ':' is the way other programs are configured;
// passed over, it would leave its setting as it was (LOGONLY=yes would move
// files). It is a read error, naming the line and the word.
[[noreturn]] void glued_keyword_error(Run& run, int line, const std::string& word) {
  meaning_error(run, "line " + std::to_string(line) + ": " + visible(word) +
                         ": write the keyword and its value apart, without '=' or ':'");
}

// "; OUTBOUND /old/dir" reads as a line turned off, yet a ';' hides only
// the word it begins: the keyword would act. It is a read error instead.
[[noreturn]] void commented_keyword_error(Run& run, int line, const std::string& word) {
  meaning_error(run, "line " + std::to_string(line) + ": " + visible(word) +
                         " stands after a lone ';', which hides nothing but itself; write ;" +
                         visible(word) + " to turn the line off");
}

// The words of the file could not be read, or the file is no text the
// reader takes (UTF-16): the reason says which.
[[noreturn]] void words_error(Run& run, const WordReader& words) {
  config_read_error(run, words.not_text().empty() ? last_system_error() : words.not_text());
}

// A value word is mandatory: the end of the file where one is expected is
// the same read error as a failing read. Values are taken whole, whatever
// their length, so that no cut path or extension is ever acted on.
std::string read_value(Run& run, WordReader& words) {
  std::string value;
  WordResult result = words.next(value);
  if (result == WordResult::end) config_read_error(run, "a value is missing at the end of the file");
  if (result == WordResult::error) words_error(run, words);
  run.config_record.directives.back().values.push_back(value);
  return value;
}

// A directory or log path that holds a control byte (a NUL above all, which
// would cut the path short at the system call) is a read error naming its
// line: such a path would never be the one that is written.
std::string read_path(Run& run, WordReader& words) {
  std::string path = with_own_separators(read_value(run, words));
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
    value_error(run, run.config_record.directives.back().keyword.word, "yes or no", value);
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
    case Keyword::overwrite: {
      // A switch with a third value, keep both files; as with the switches,
      // overwriting is only ever turned off.
      std::string value = read_value(run, words);
      bool keep = equal_folded(value, "keep");
      if (!keep && !equal_folded(value, "yes") && !equal_folded(value, "no")) {
        value_error(run, run.config_record.directives.back().keyword.word, "yes, no or keep", value);
      }
      if (keep) settings.keep_both = true;
      if (!equal_folded(value, "yes")) settings.overwrite = false;
      return;
    }
    case Keyword::journal:
      settings.journal_path = read_path(run, words);
      return;
    case Keyword::binkstyle:
      set_switch(run, words, settings.binkley_style, "no");
      return;
    case Keyword::ticfiles:
      set_switch(run, words, settings.tic_files, "no");
      return;
    case Keyword::minage: {
      std::string value = read_value(run, words);
      if (!parse_minutes(value, settings.min_age_minutes)) {
        value_error(run, run.config_record.directives.back().keyword.word,
                    "a number of minutes", value);
      }
      return;
    }
  }
}

}  // namespace

void read_config(Run& run) {
  run.settings.inbound_dirs.clear();
  ConfigRecord& record = run.config_record;
  record = ConfigRecord{};
  // Run as root, a configuration that another user can change (or that a
  // stranger's link leads to) is refused before a byte of it is read.
  std::unique_ptr<ByteReader> file;
  ForeignPath foreign;
  int code = run.fs.open_read_trusted(run.settings.config_path, file, foreign);
  if (!foreign.path.empty()) stop_foreign(run, foreign, run.settings.config_path, "configuration");
  if (code != 0) config_read_error(run, error_text(code));
  WordReader words(std::move(file), true);
  std::string word;
  int comment_line = 0;  // the last line on which a ';' word stood
  int lone_semicolon_line = 0;  // the last line on which a ';' stood alone
  for (;;) {
    WordResult result = words.next(word);
    if (result == WordResult::end) return;
    if (result == WordResult::error) words_error(run, words);
    // A word that begins with a semicolon hides only itself.
    if (word[0] == ';') {
      comment_line = words.line();
      if (word == ";") lone_semicolon_line = words.line();
      continue;
    }
    Keyword keyword = keyword_of(word);
    if (keyword == Keyword::none && !keyword_with_sign(word).empty()) {
      glued_keyword_error(run, words.line(), word);
    }
    if (keyword == Keyword::none) {
      record.passed_over.push_back({words.line(), word, comment_line == words.line()});
      continue;
    }
    // A keyword after a ';' word acts, though the line looks like a comment.
    // After a lone ';' the line was surely meant as one: it stops the run.
    if (lone_semicolon_line == words.line()) commented_keyword_error(run, words.line(), word);
    if (comment_line == words.line()) record.after_comment.push_back({words.line(), word});
    record.directives.push_back({{words.line(), word}, {}});
    apply_directive(run, words, keyword);
  }
}

bool parse_minutes(std::string_view text, long& minutes) {
  if (text.empty() || text.size() > 9) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > max_minutes) return false;
  minutes = value;
  return true;
}

std::string_view keyword_with_sign(std::string_view word) {
  std::size_t sign = word.find_first_of("=:");
  if (sign == std::string_view::npos || sign == 0) return {};
  std::string_view keyword = word.substr(0, sign);
  return keyword_of(keyword) == Keyword::none ? std::string_view() : keyword;
}

namespace {

// The number of single-letter edits (insert, delete, replace; a to z
// folded) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      std::size_t replace = diagonal + (fold_letter(a[i - 1]) == fold_letter(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string_view keyword_near(std::string_view word) {
  word = word.substr(0, word.find_first_of("=:"));
  for (const auto& [name, keyword] : keywords) {
    if (edit_distance(word, name) <= 2) return name;
  }
  return {};
}

bool directory_exists(Run& run, const std::string& path) {
  FileStatus status;
  if (names_device(name_part(path))) return false;  // a device, as a device file is on POSIX
  return run.fs.status(path, status) && (status.directory || status.regular);
}

}  // namespace kelpie
