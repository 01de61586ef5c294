// The program's configuration and the exception table, filled once at
// start-up and only read afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace kelpie {

/// How many INBOUND and SMOVE directives the configuration takes; further
/// ones are skipped.
inline constexpr int max_inbound_dirs = 100;
inline constexpr int max_submove_entries = 150;

/// One sub-move entry: files whose extension equals `ext` go to `dir`.
struct SubmoveEntry {
  std::string dir;  ///< ends in '/'
  std::string ext;  ///< as written, normally with its leading dot
};

/// The configuration record.
struct Settings {
  std::string config_path;     ///< the configuration file
  std::string exception_path;  ///< the exception file
  std::string outbound_dir;    ///< root of the outbound tree, ends in '/', or empty
  std::vector<std::string> inbound_dirs;  ///< in configuration order, each ends in '/'
  std::string move_dir;                   ///< ends in '/', or empty
  std::vector<SubmoveEntry> submoves;     ///< in configuration order
  std::string log_path;                   ///< as written, or the default
  bool moving = true;         ///< LOGONLY yes turns it off
  bool overwrite = true;      ///< OVERWRITE NO turns it off
  /// OVERWRITE keep: a taken name in the target makes the move take the
  /// first free numbered name instead (overwrite is then off).
  bool keep_both = false;
  /// JOURNAL as written, or the default beside the log.
  std::string journal_path;
  bool binkley_style = true;  ///< BINKSTYLE NO turns it off
  long min_age_minutes = 0;   ///< MINAGE: younger files are left for the next run
  bool tic_files = true;      ///< TICFILES NO turns it off: files a .tic describes stay

  int inbound_count() const { return static_cast<int>(inbound_dirs.size()); }
  int submove_count() const { return static_cast<int>(submoves.size()); }
};

/// A word of the configuration file and the line it stands on.
struct ConfigWord {
  int line = 0;
  std::string word;
  bool after_semicolon = false;  ///< a ';' word stands before it on its line
};

/// One directive as the configuration file states it: its keyword as
/// written, its line and the values read with it (none when the directive
/// was skipped because its list was full).
struct ConfigDirective {
  ConfigWord keyword;
  std::vector<std::string> values;
};

/// What the configuration reader saw besides the settings themselves, so
/// that a run and a check read the file through the same code.
struct ConfigRecord {
  std::vector<ConfigDirective> directives;  ///< in file order
  std::vector<ConfigWord> passed_over;      ///< neither keyword, value nor ';' word
  std::vector<ConfigWord> after_comment;    ///< keywords after a ';' word on their line
  std::vector<int> hash_lines;              ///< lines that begin with a '#' word
};

/// A pattern of the exception file and how many names it found.
struct ExceptionPattern {
  std::string word;
  long matches = 0;  ///< files it matched in all inbound directories together
  int line = 0;      ///< its line in the exception file
};

/// The file names declared as exceptions: every match of every pattern is
/// counted, in the order found, and a name is held once however often it is
/// found, so that the table costs no more than the files it names.
class ExceptionTable {
 public:
  /// How many of the last names found are kept for the screen: more than
  /// its message window shows.
  static constexpr std::size_t kept_last = 32;

  /// Adds one match, `name` as the directory search gave it.
  void add(const std::string& name);
  /// Adds one more match of a name the table holds already: counted and
  /// kept among the last names, without a look-up.
  void add_again(const std::string& name);
  /// True when `name` equals a declared name, case folded as the system
  /// folds names.
  bool declares(const std::string& name) const;
  /// Adds a pattern of the exception file that names no subdirectory,
  /// folded as the system folds names (fold_case): a
  /// file of the inbound that it matches when the file is decided is an
  /// exception too, however late it arrived.
  void add_name_pattern(const std::string& pattern) { name_patterns_.push_back(pattern); }
  /// True when `name`, the name of a file of an inbound directory, is an
  /// exception now: a declared name, or one that a pattern matches.
  bool declares_now(const std::string& name) const;
  /// The number of matches, a name found twice counted twice.
  int exception_count() const { return static_cast<int>(count_); }
  /// The last names found, in the order found, at most kept_last of them.
  std::vector<std::string> last_names() const;

  std::vector<ExceptionPattern> patterns;  ///< the exception file's words, in file order

 private:
  long count_ = 0;
  std::array<std::string, kept_last> last_;  ///< a ring: match n is at n % kept_last
  std::unordered_set<std::string> folded_;  ///< every name found, folded as the system folds names
  std::vector<std::string> name_patterns_;  ///< the patterns without a directory part, folded
};

}  // namespace kelpie
