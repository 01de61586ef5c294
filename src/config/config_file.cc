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

[[noreturn]] void config_read_error(Run& run) {
  fatal_stop(run, "Error while reading the Configfile\n", Channel::standard_error, true,
             exit_read_error);
}

// A value word is mandatory: the end of the file where one is expected is
// the same read error as a failing read. Values are taken whole, whatever
// their length, so that no cut path or extension is ever acted on.
std::string read_value(Run& run, WordReader& words) {
  std::string value;
  if (words.next(value) != WordResult::word) config_read_error(run);
  return value;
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

// A flag is only ever turned off, and only by its one value (a to z folded).
void turn_off_if(bool& flag, std::string_view value, std::string_view off_value) {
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
      settings.outbound_dir = read_value(run, words);
      normalise_and_test(run, settings.outbound_dir, "Outbounddirectory");
      return;
    case Keyword::inbound:
      if (settings.inbound_count() >= max_inbound_dirs) return;
      settings.inbound_dirs.push_back(read_value(run, words));
      normalise_and_test(run, settings.inbound_dirs.back(), "Inbounddirectory");
      return;
    case Keyword::move:
      settings.move_dir = read_value(run, words);
      normalise_and_test(run, settings.move_dir, "Movedirectory");
      return;
    case Keyword::smove: {
      if (settings.submove_count() >= max_submove_entries) return;
      SubmoveEntry entry;
      entry.dir = read_value(run, words);
      entry.ext = read_value(run, words);
      settings.submoves.push_back(std::move(entry));
      normalise_and_test(run, settings.submoves.back().dir, "Submovedirectory");
      return;
    }
    case Keyword::logonly:
      turn_off_if(settings.moving, read_value(run, words), "yes");
      return;
    case Keyword::logfile:
      settings.log_path = read_value(run, words);
      return;
    case Keyword::overwrite:
      turn_off_if(settings.overwrite, read_value(run, words), "NO");
      return;
    case Keyword::binkstyle:
      turn_off_if(settings.binkley_style, read_value(run, words), "NO");
      return;
  }
}

}  // namespace

void read_config(Run& run) {
  run.settings.inbound_dirs.clear();
  std::unique_ptr<ByteReader> file = run.fs.open_read(run.settings.config_path);
  if (!file) config_read_error(run);
  WordReader words(std::move(file));
  std::string word;
  for (;;) {
    WordResult result = words.next(word);
    if (result == WordResult::end) return;
    if (result == WordResult::error) config_read_error(run);
    // A word that begins with a semicolon hides only itself.
    if (word[0] == ';') continue;
    apply_directive(run, words, keyword_of(word));
  }
}

bool directory_exists(Run& run, const std::string& path) {
  FileStatus status;
  return run.fs.status(path, status) && (status.directory || status.regular);
}

}  // namespace kelpie
