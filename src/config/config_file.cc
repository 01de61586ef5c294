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
  meaning_error(run, config_place(run, run.config_record.directives.back().keyword.line) +
                         visible(keyword) + " takes " + std::string(takes) + ", not: " + visible(value));
}

// A keyword glued to '=' or ':' is the way other programs are configured;
// passed over, it would leave its setting as it was (LOGONLY=yes would move
// files). It is a read error, naming the line and the word.
[[noreturn]] void glued_keyword_error(Run& run, int line, const std::string& word) {
  meaning_error(run, config_place(run, line) + visible(word) +
                         ": write the keyword and its value apart, without '=' or ':'");
}

// "; OUTBOUND /old/dir" reads as a line turned off, yet a ';' hides only
// the word it begins: the keyword would act. It is a read error instead.
[[noreturn]] void commented_keyword_error(Run& run, int line, const std::string& word) {
  meaning_error(run, config_place(run, line) + visible(word) +
                         " stands after a lone ';', which hides nothing but itself; write ;" +
                         visible(word) + " to turn the line off");
}

// "# MOVE /old/dir" is a comment in most configuration files, but not in
// this one: the keyword would act. It is a read error instead.
[[noreturn]] void hashed_keyword_error(Run& run, int line, const std::string& word) {
  meaning_error(run, config_place(run, line) + visible(word) + " stands on a line that begins with '#', " +
                         std::string(hash_hint) + "; write ;" + visible(word) + " to turn the line off");
}

// A line that begins with a misspelt keyword ("MOVEDIR", "OUTBOND") is a
// directive that would silently be passed over, leaving its setting unset.
// One glued to a '#' ("#LOGONLY yes") was surely meant as a line turned off,
// and is told why '#' does not do it.
[[noreturn]] void misspelt_keyword_error(Run& run, int line, const std::string& word,
                                         std::string_view meant) {
  std::string what = config_place(run, line) + visible(word) + " is no keyword: did you mean " +
                     std::string(meant) + "? ";
  if (word.starts_with('#')) {
    what += "The line begins with '#', " + std::string(hash_hint) + "; write ;" + std::string(meant) +
            " to turn the line off";
  } else {
    what += "A line cannot begin with it (begin a comment with ';')";
  }
  meaning_error(run, what);
}

// The words of the file could not be read, or the file is no text the
// reader takes (UTF-16): the reason says which.
[[noreturn]] void words_error(Run& run, const WordReader& words) {
  config_read_error(run, words.not_text().empty() ? last_system_error() : words.not_text());
}

// A value word is mandatory: the end of the file where one is expected is
// the same read error as a failing read. Values are taken whole, whatever
// their length, so that no cut path or extension is ever acted on. A path
// may stand in double quotes, blanks and all.
std::string read_value(Run& run, WordReader& words, bool path = false) {
  std::string value;
  WordResult result = path ? words.next_value(value) : words.next(value);
  if (result == WordResult::end) {
    const ConfigWord& keyword = run.config_record.directives.back().keyword;
    config_read_error(run, "line " + std::to_string(keyword.line) + ": " + visible(keyword.word) +
                               ": a value is missing at the end of the file");
  }
  if (result == WordResult::error) words_error(run, words);
  run.config_record.directives.back().values.push_back(value);
  return value;
}

// A path as the directive means it: the quotes taken off a quoted one. A
// path that holds a control byte (a NUL above all, which would cut the path
// short at the system call), a quote that is not closed, an empty path and,
// on Windows, a path relative to a drive's current directory are read
// errors naming the line: none of them is the directory that was meant.
std::string read_path(Run& run, WordReader& words) {
  std::string written = read_value(run, words, true);
  std::string path = written;
  const std::string& keyword = run.config_record.directives.back().keyword.word;
  auto refuse = [&](std::string_view why) {
    config_read_error(run, "line " + std::to_string(words.line()) + ": " + visible(keyword) + " " +
                               visible(with_own_separators(written)) + std::string(why));
  };
  if (path.starts_with('"')) {
    if (path.size() < 2 || !path.ends_with('"') || path.find('"', 1) != path.size() - 1) {
      refuse(": a path in double quotes ends at its closing quote, on its line");
    }
    path = path.substr(1, path.size() - 2);
    if (path.empty()) refuse(": the path is empty");
  }
  path = with_own_separators(path);
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) refuse(" holds a control character");
  }
#ifdef _WIN32
  if (drive_relative(path)) {
    refuse(": a path that names a drive without a directory after it (Z:, Z:dir), or a directory "
           "without its drive (\\dir), is taken from whatever directory the run starts in; "
           "write the whole path, such as Z:\\fido\\in");
  }
#endif
  return path;
}

// Appends the separator unless the path already ends in one (on POSIX a
// trailing '\' is no separator), then tests the path without it. `kind` names the
// directory in the message, such as "Outbounddirectory"; a further line
// names the configuration's line. On Windows a directory on whose way a
// device name stands (CON, COM1, LPT1) is no directory: the system would
// open the device.
void normalise_and_test(Run& run, std::string& dir, std::string_view kind, int line) {
  if (!ends_in_separator(dir)) dir += path_separator;
  std::string device;
  for (std::string_view rest = dir; !rest.empty() && device.empty();) {
    std::size_t end = 0;
    while (end < rest.size() && !is_path_separator(rest[end])) ++end;
    if (names_device(rest.substr(0, end))) device = std::string(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (device.empty() && directory_exists(run, dir.substr(0, dir.size() - 1))) return;
  std::string message = "\nError: ";
  message += kind;
  message += " does not exist: ";
  message += visible(dir);
  message += " !\n";
  message += config_place(run, line) + visible(run.config_record.directives.back().keyword.word) + " " +
             visible(with_own_separators(run.config_record.directives.back().values.front()));
  if (!device.empty()) message += ": " + visible(device) + " is the name of a device";
  message += "\n";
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

// What a directive with a path leaves to do once the word after it is
// known: the directory to normalise and test, if any.
struct PathRead {
  bool path = false;
  std::string* dir = nullptr;
  std::string_view kind;
};

// Reads the values of `keyword` and applies the directive at once, in file
// order, except the test of a directory, which the caller makes once it
// knows that the path was not cut; a full inbound or sub-move list leaves
// the values unread, so that they are taken as words of their own.
PathRead apply_directive(Run& run, WordReader& words, Keyword keyword) {
  Settings& settings = run.settings;
  switch (keyword) {
    case Keyword::none:
      return {};
    case Keyword::outbound:
      settings.outbound_dir = read_path(run, words);
      return {true, &settings.outbound_dir, "Outbounddirectory"};
    case Keyword::inbound:
      if (settings.inbound_count() >= max_inbound_dirs) return {};
      settings.inbound_dirs.push_back(read_path(run, words));
      return {true, &settings.inbound_dirs.back(), "Inbounddirectory"};
    case Keyword::move:
      settings.move_dir = read_path(run, words);
      return {true, &settings.move_dir, "Movedirectory"};
    case Keyword::smove: {
      if (settings.submove_count() >= max_submove_entries) return {};
      SubmoveEntry entry;
      entry.dir = read_path(run, words);
      entry.ext = read_value(run, words);
      settings.submoves.push_back(std::move(entry));
      return {true, &settings.submoves.back().dir, "Submovedirectory"};
    }
    case Keyword::logonly:
      set_switch(run, words, settings.moving, "yes");
      return {};
    case Keyword::logfile:
      settings.log_path = read_path(run, words);
      return {true, nullptr, {}};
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
      return {};
    }
    case Keyword::journal:
      settings.journal_path = read_path(run, words);
      return {true, nullptr, {}};
    case Keyword::binkstyle:
      set_switch(run, words, settings.binkley_style, "no");
      return {};
    case Keyword::ticfiles:
      set_switch(run, words, settings.tic_files, "no");
      return {};
    case Keyword::minage: {
      std::string value = read_value(run, words);
      if (!parse_minutes(value, settings.min_age_minutes)) {
        value_error(run, run.config_record.directives.back().keyword.word,
                    "a number of minutes", value);
      }
      return {};
    }
  }
  return {};
}

// A path followed on its line by a word that is neither a keyword nor a
// comment was cut at a blank ("OUTBOUND C:\Fido\Out Zone1"): acting on
// the part before the blank would tidy or fill another directory.
[[noreturn]] void cut_path_error(Run& run, const std::string& word) {
  const ConfigDirective& directive = run.config_record.directives.back();
  std::string written = visible(directive.keyword.word);
  for (const std::string& value : directive.values) written += " " + visible(with_own_separators(value));
  meaning_error(run, config_place(run, directive.keyword.line) + written + " " + visible(word) +
                         ": the path is cut at a blank, since " + visible(word) +
                         " is no keyword; write a path that holds blanks in double quotes");
}

}  // namespace

std::vector<std::string_view> config_keywords() {
  std::vector<std::string_view> names;
  names.reserve(keywords.size());
  for (const auto& entry : keywords) names.push_back(entry.first);
  return names;
}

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
  bool read_ahead = false;  // the word after a path stands in `word` already
  int line = 0;             // the line of `word`
  int last_line = 0;        // the line of the word before it, value or not
  int comment_line = 0;  // the last line on which a ';' word stood
  int lone_semicolon_line = 0;  // the last line on which a ';' stood alone
  int hash_line = 0;  // the last line that began with a '#' word
  for (;;) {
    if (!read_ahead) {
      WordResult result = words.next(word);
      if (result == WordResult::end) return;
      if (result == WordResult::error) words_error(run, words);
      line = words.line();
    }
    read_ahead = false;
    bool begins_line = line != last_line;
    last_line = line;
    // A word that begins with a semicolon hides only itself.
    if (word[0] == ';') {
      comment_line = line;
      if (word == ";") lone_semicolon_line = line;
      continue;
    }
    if (begins_line && word[0] == '#') {
      hash_line = line;
      record.hash_lines.push_back(line);
    }
    Keyword keyword = keyword_of(word);
    if (keyword == Keyword::none && !keyword_with_sign(word).empty()) {
      glued_keyword_error(run, line, word);
    }
    if (keyword == Keyword::none) {
      std::string_view meant = begins_line ? keyword_meant(word) : std::string_view();
      if (!meant.empty()) misspelt_keyword_error(run, line, word, meant);
      record.passed_over.push_back({line, word, comment_line == line});
      continue;
    }
    // A keyword after a ';' word acts, though the line looks like a comment.
    // After a lone ';', or on a line that begins with '#', the line was
    // surely meant as one: it stops the run.
    if (lone_semicolon_line == line) commented_keyword_error(run, line, word);
    if (hash_line == line) hashed_keyword_error(run, line, word);
    if (comment_line == line) record.after_comment.push_back({line, word});
    record.directives.push_back({{line, word}, {}});
    PathRead read = apply_directive(run, words, keyword);
    last_line = words.line();
    if (!read.path) continue;
    // The word after a path, on its line, must be a keyword or a comment: a
    // ';' word, or any word once a ';' word stood on the line.
    WordResult result = words.next(word);
    if (result == WordResult::error) words_error(run, words);
    read_ahead = result == WordResult::word;
    line = words.line();
    if (read_ahead && line == last_line && comment_line != line && word[0] != ';' &&
        keyword_of(word) == Keyword::none && keyword_with_sign(word).empty()) {
      cut_path_error(run, word);
    }
    if (read.dir != nullptr) normalise_and_test(run, *read.dir, read.kind, record.directives.back().keyword.line);
    if (!read_ahead) return;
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

// The number of single-letter edits (insert, delete, replace, or swap of
// two neighbours; a to z folded) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t replace = d[i - 1][j - 1] + (fold_letter(a[i - 1]) == fold_letter(b[j - 1]) ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
      if (i > 1 && j > 1 && fold_letter(a[i - 1]) == fold_letter(b[j - 2]) &&
          fold_letter(a[i - 2]) == fold_letter(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

bool all_letters(std::string_view word) {
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return fold_letter(c) >= 'A' && fold_letter(c) <= 'Z'; });
}

// A word is long enough to be compared when it is no longer than a keyword
// and a little: a long word is text, not a slip of the keyboard.
constexpr std::size_t longest_compared = 40;

}  // namespace

std::string_view keyword_near(std::string_view word) {
  word = word.substr(0, word.find_first_of("=:"));
  if (word.size() > longest_compared) return {};
  for (const auto& [name, keyword] : keywords) {
    if (edit_distance(word, name) <= 2) return name;
  }
  return {};
}

std::string_view keyword_meant(std::string_view word) {
  word = word.substr(0, word.find_first_of("=:"));
  if (word.size() > longest_compared) return {};
  for (const auto& [name, keyword] : keywords) {
    if (edit_distance(word, name) <= 1) return name;
    if (word.size() > name.size() && equal_folded(word.substr(0, name.size()), name) &&
        all_letters(word.substr(name.size()))) {
      return name;
    }
  }
  return {};
}

std::string config_place(const Run& run, int line) {
  return visible(run.settings.config_path) + ": line " + std::to_string(line) + ": ";
}

bool directory_exists(Run& run, const std::string& path) {
  FileStatus status;
  if (names_device(name_part(path))) return false;  // a device, as a device file is on POSIX
  return run.fs.status(path, status) && (status.directory || status.regular);
}

}  // namespace kelpie
