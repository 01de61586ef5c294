// The program's configuration and the exception table, filled once at
// start-up and only read afterwards.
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
  bool binkley_style = true;  ///< BINKSTYLE NO turns it off

  int inbound_count() const { return static_cast<int>(inbound_dirs.size()); }
  int submove_count() const { return static_cast<int>(submoves.size()); }
};

/// The file names declared as exceptions.
struct ExceptionTable {
  std::vector<std::string> exception_names;  ///< bare names, in the order found
  bool exception_flag = false;  ///< set by is_exception for the file in hand

  int exception_count() const { return static_cast<int>(exception_names.size()); }
};

}  // namespace kelpie
