// The program's configuration as plain data, filled once at start-up and
// only read afterwards, and the record of what its file said.
#pragma once

#include <string>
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

}  // namespace kelpie
