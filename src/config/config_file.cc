#include "config/config_file.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/names.h"
#include "platform/words.h"
#include "witness/visible.h"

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

// What a directive with a path leaves to do once the word after it is
// known: the directory to normalise and test, if any.
struct PathRead {
  bool path = false;
  std::string* dir = nullptr;
  std::string_view kind;
};

// Reads one configuration file into the settings and the record, stopping
// at its first error, which it keeps for the caller. Every method that can
// meet an error returns false once it has one.
class ConfigReader {
 public:
  ConfigReader(FileSystem& fs, Settings& settings, ConfigRecord& record)
      : fs_(fs), settings_(settings), record_(record) {}

  // Reads the whole file; false with error() set at the first error.
  bool read();
  ConfigError& error() { return error_; }

 private:
  // Opens the file for its words; false with error() set when it cannot be.
  bool open();
  // The configuration file cannot be opened or read: the message, then the
  // path tried and the system's reason, so that a sysop sees which file was
  // meant. `reason` is taken right after the failing call.
  bool read_error(const std::string& reason) {
    error_ = ConfigError::detailed_by("Error while reading the Configfile\n", settings_.config_path, reason,
                                      Channel::standard_error);
    return false;
  }

  // The file is read, but not as meant: the read error's first line, then
  // `what` on a line of its own, and the run stops before anything is touched.
  bool meaning_error(const std::string& what) {
    error_ = ConfigError::plain("Error while reading the Configfile\n" + what + "\n", Channel::standard_error,
                                exit_read_error);
    return false;
  }

  const ConfigDirective& directive() const { return record_.directives.back(); }
  std::string place(int line) const { return config_place(settings_, line); }

  // A value that is not what its keyword takes is an error, since a
  // misspelt value would otherwise mean the opposite of what was meant (a dry
  // run that moves files).
  bool value_error(std::string_view takes, const std::string& value) {
    return meaning_error(place(directive().keyword.line) + visible(directive().keyword.word) + " takes " +
                         std::string(takes) + ", not: " + visible(value));
  }

  // A keyword glued to '=' or ':' is the way other programs are configured;
  // passed over, it would leave its setting as it was (LOGONLY=yes would move
  // files). It is a read error, naming the line and the word.
  bool glued_keyword_error(int line, const std::string& word) {
    return meaning_error(place(line) + visible(word) +
                         ": write the keyword and its value apart, without '=' or ':'");
  }

  // "; OUTBOUND /old/dir" reads as a line turned off, yet a ';' hides only
  // the word it begins: the keyword would act. It is a read error instead.
  bool commented_keyword_error(int line, const std::string& word) {
    return meaning_error(place(line) + visible(word) +
                         " stands after a lone ';', which hides nothing but itself; write ;" + visible(word) +
                         " to turn the line off");
  }

  // "# MOVE /old/dir" is a comment in most configuration files, but not in
  // this one: the keyword would act. It is a read error instead.
  bool hashed_keyword_error(int line, const std::string& word) {
    return meaning_error(place(line) + visible(word) + " stands on a line that begins with '#', " +
                         std::string(hash_hint) + "; write ;" + visible(word) + " to turn the line off");
  }

  bool misspelt_keyword_error(int line, const std::string& word, std::string_view meant);
  bool cut_path_error(const std::string& word);

  // The words of the file could not be read, or the file is no text the
  // reader takes (UTF-16): the reason says which.
  bool words_error() {
    return read_error(words_->not_text().empty() ? last_system_error() : words_->not_text());
  }

  bool read_value(std::string& value, bool path = false);
  bool read_path(std::string& path);
  bool normalise_and_test(std::string& dir, std::string_view kind, int line);
  bool set_switch(bool& flag, std::string_view off_value);
  bool apply_directive(Keyword keyword, PathRead& read);

  FileSystem& fs_;
  Settings& settings_;
  ConfigRecord& record_;
  std::unique_ptr<WordReader> words_;
  ConfigError error_;
};

// A line that begins with a misspelt keyword ("MOVEDIR", "OUTBOND") is a
// directive that would silently be passed over, leaving its setting unset.
// One glued to a '#' ("#LOGONLY yes") was surely meant as a line turned off,
// and is told why '#' does not do it.
bool ConfigReader::misspelt_keyword_error(int line, const std::string& word, std::string_view meant) {
  std::string what =
      place(line) + visible(word) + " is no keyword: did you mean " + std::string(meant) + "? ";
  if (word.starts_with('#')) {
    what += "The line begins with '#', " + std::string(hash_hint) + "; write ;" + std::string(meant) +
            " to turn the line off";
  } else {
    what += "A line cannot begin with it (begin a comment with ';')";
  }
  return meaning_error(what);
}

// A path followed on its line by a word that is neither a keyword nor a
// comment was cut at a blank ("OUTBOUND C:\Fido\Out Zone1"): acting on
// the part before the blank would tidy or fill another directory.
bool ConfigReader::cut_path_error(const std::string& word) {
  std::string written = visible(directive().keyword.word);
  for (const std::string& value : directive().values) written += " " + visible(with_own_separators(value));
  return meaning_error(place(directive().keyword.line) + written + " " + visible(word) +
                       ": the path is cut at a blank, since " + visible(word) +
                       " is no keyword; write a path that holds blanks in double quotes");
}

// A value word is mandatory: the end of the file where one is expected is
// the same read error as a failing read. Values are taken whole, whatever
// their length, so that no cut path or extension is ever acted on. A path
// may stand in double quotes, blanks and all.
bool ConfigReader::read_value(std::string& value, bool path) {
  WordResult result = path ? words_->next_value(value) : words_->next(value);
  if (result == WordResult::end) {
    const ConfigWord& keyword = directive().keyword;
    return read_error("line " + std::to_string(keyword.line) + ": " + visible(keyword.word) +
                      ": a value is missing at the end of the file");
  }
  if (result == WordResult::error) return words_error();
  record_.directives.back().values.push_back(value);
  return true;
}

// A path as the directive means it: the quotes taken off a quoted one. A
// path that holds a control byte (a NUL above all, which would cut the path
// short at the system call), a quote that is not closed, an empty path and,
// on Windows, a path relative to a drive's current directory are read
// errors naming the line: none of them is the directory that was meant.
bool ConfigReader::read_path(std::string& out) {
  std::string written;
  if (!read_value(written, true)) return false;
  std::string path = written;
  const std::string& keyword = directive().keyword.word;
  auto refuse = [&](std::string_view why) {
    return read_error("line " + std::to_string(words_->line()) + ": " + visible(keyword) + " " +
                      visible(with_own_separators(written)) + std::string(why));
  };
  if (path.starts_with('"')) {
    if (path.size() < 2 || !path.ends_with('"') || path.find('"', 1) != path.size() - 1) {
      return refuse(": a path in double quotes ends at its closing quote, on its line");
    }
    path = path.substr(1, path.size() - 2);
    if (path.empty()) return refuse(": the path is empty");
  }
  path = with_own_separators(path);
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return refuse(" holds a control character");
  }
#ifdef _WIN32
  if (drive_relative(path)) {
    return refuse(
        ": a path that names a drive without a directory after it (Z:, Z:dir), or a directory "
        "without its drive (\\dir), is taken from whatever directory the run starts in; "
        "write the whole path, such as Z:\\fido\\in");
  }
#endif
  out = std::move(path);
  return true;
}

// Appends the separator unless the path already ends in one (on POSIX a
// trailing '\' is no separator), then tests the path without it. `kind` names the
// directory in the message, such as "Outbounddirectory"; a further line
// names the configuration's line. On Windows a directory on whose way a
// device name stands (CON, COM1, LPT1) is no directory: the system would
// open the device.
bool ConfigReader::normalise_and_test(std::string& dir, std::string_view kind, int line) {
  if (!ends_in_separator(dir)) dir += path_separator;
  std::string device;
  for (std::string_view rest = dir; !rest.empty() && device.empty();) {
    std::size_t end = 0;
    while (end < rest.size() && !is_path_separator(rest[end])) ++end;
    if (names_device(rest.substr(0, end))) device = std::string(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (device.empty() && directory_exists(fs_, dir.substr(0, dir.size() - 1))) return true;
  std::string message = "\nError: ";
  message += kind;
  message += " does not exist: ";
  message += visible(dir);
  message += " !\n";
  message += place(line) + visible(directive().keyword.word) + " " +
             visible(with_own_separators(directive().values.front()));
  if (!device.empty()) message += ": " + visible(device) + " is the name of a device";
  message += "\n";
  error_ = ConfigError::plain(message, Channel::standard_output, exit_missing_directory);
  return false;
}

// A switch takes yes or no (a to z folded); any other value is an error.
// The flag is only ever turned off, by `off_value`.
bool ConfigReader::set_switch(bool& flag, std::string_view off_value) {
  std::string value;
  if (!read_value(value)) return false;
  if (!equal_folded(value, "yes") && !equal_folded(value, "no")) return value_error("yes or no", value);
  if (equal_folded(value, off_value)) flag = false;
  return true;
}

// Reads the values of `keyword` and applies the directive at once, in file
// order, except the test of a directory, which the caller makes once it
// knows that the path was not cut (`read` tells it which); a full inbound or
// sub-move list leaves the values unread, so that they are taken as words of
// their own.
bool ConfigReader::apply_directive(Keyword keyword, PathRead& read) {
  Settings& settings = settings_;
  read = {};
  switch (keyword) {
    case Keyword::none:
      return true;
    case Keyword::outbound:
      read = {true, &settings.outbound_dir, "Outbounddirectory"};
      return read_path(settings.outbound_dir);
    case Keyword::inbound: {
      if (settings.inbound_count() >= max_inbound_dirs) return true;
      std::string dir;
      if (!read_path(dir)) return false;
      settings.inbound_dirs.push_back(std::move(dir));
      read = {true, &settings.inbound_dirs.back(), "Inbounddirectory"};
      return true;
    }
    case Keyword::move:
      read = {true, &settings.move_dir, "Movedirectory"};
      return read_path(settings.move_dir);
    case Keyword::smove: {
      if (settings.submove_count() >= max_submove_entries) return true;
      SubmoveEntry entry;
      if (!read_path(entry.dir) || !read_value(entry.ext)) return false;
      settings.submoves.push_back(std::move(entry));
      read = {true, &settings.submoves.back().dir, "Submovedirectory"};
      return true;
    }
    case Keyword::logonly:
      return set_switch(settings.moving, "yes");
    case Keyword::logfile:
      read = {true, nullptr, {}};
      return read_path(settings.log_path);
    case Keyword::overwrite: {
      // A switch with a third value, keep both files; as with the switches,
      // overwriting is only ever turned off.
      std::string value;
      if (!read_value(value)) return false;
      bool keep = equal_folded(value, "keep");
      if (!keep && !equal_folded(value, "yes") && !equal_folded(value, "no")) {
        return value_error("yes, no or keep", value);
      }
      if (keep) settings.keep_both = true;
      if (!equal_folded(value, "yes")) settings.overwrite = false;
      return true;
    }
    case Keyword::journal:
      read = {true, nullptr, {}};
      return read_path(settings.journal_path);
    case Keyword::binkstyle:
      return set_switch(settings.binkley_style, "no");
    case Keyword::ticfiles:
      return set_switch(settings.tic_files, "no");
    case Keyword::minage: {
      std::string value;
      if (!read_value(value)) return false;
      if (!parse_minutes(value, settings.min_age_minutes)) return value_error("a number of minutes", value);
      return true;
    }
  }
  return true;
}

bool ConfigReader::open() {
  // Run as root, a configuration that another user can change (or that a
  // stranger's link leads to) is refused before a byte of it is read.
  std::unique_ptr<ByteReader> file;
  ForeignPath foreign;
  Status opened = fs_.open_read_trusted(settings_.config_path, file, foreign);
  if (!foreign.path.empty()) {
    error_ = ConfigError::foreign_path(foreign, settings_.config_path, "configuration");
    return false;
  }
  if (!opened.ok()) return read_error(opened.text());
  words_ = std::make_unique<WordReader>(std::move(file), true);
  return true;
}

bool ConfigReader::read() {
  if (!open()) return false;
  WordReader& words = *words_;
  ConfigRecord& record = record_;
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
      if (result == WordResult::end) return true;
      if (result == WordResult::error) return words_error();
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
    if (keyword == Keyword::none && !keyword_with_sign(word).empty()) return glued_keyword_error(line, word);
    if (keyword == Keyword::none) {
      std::string_view meant = begins_line ? keyword_meant(word) : std::string_view();
      if (!meant.empty()) return misspelt_keyword_error(line, word, meant);
      record.passed_over.push_back({line, word, comment_line == line});
      continue;
    }
    // A keyword after a ';' word acts, though the line looks like a comment.
    // After a lone ';', or on a line that begins with '#', the line was
    // surely meant as one: it is an error.
    if (lone_semicolon_line == line) return commented_keyword_error(line, word);
    if (hash_line == line) return hashed_keyword_error(line, word);
    if (comment_line == line) record.after_comment.push_back({line, word});
    record.directives.push_back({{line, word}, {}});
    PathRead read;
    if (!apply_directive(keyword, read)) return false;
    last_line = words.line();
    if (!read.path) continue;
    // The word after a path, on its line, must be a keyword or a comment: a
    // ';' word, or any word once a ';' word stood on the line.
    WordResult result = words.next(word);
    if (result == WordResult::error) return words_error();
    read_ahead = result == WordResult::word;
    line = words.line();
    if (read_ahead && line == last_line && comment_line != line && word[0] != ';' &&
        keyword_of(word) == Keyword::none && keyword_with_sign(word).empty()) {
      return cut_path_error(word);
    }
    if (read.dir != nullptr &&
        !normalise_and_test(*read.dir, read.kind, record.directives.back().keyword.line)) {
      return false;
    }
    if (!read_ahead) return true;
  }
}

}  // namespace

std::vector<std::string_view> config_keywords() {
  std::vector<std::string_view> names;
  names.reserve(keywords.size());
  for (const auto& entry : keywords) names.push_back(entry.first);
  return names;
}

ConfigRead read_config(FileSystem& fs, Settings start) {
  ConfigRead result;
  result.settings = std::move(start);
  result.settings.inbound_dirs.clear();
  ConfigReader reader(fs, result.settings, result.record);
  if (!reader.read()) result.error = std::move(reader.error());
  return result;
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

std::string config_place(const Settings& settings, int line) {
  return visible(settings.config_path) + ": line " + std::to_string(line) + ": ";
}

bool directory_exists(FileSystem& fs, const std::string& path) {
  FileStatus status;
  if (names_device(name_part(path))) return false;  // a device, as a device file is on POSIX
  return fs.status(path, status).ok() && (status.directory || status.regular);
}

}  // namespace kelpie
