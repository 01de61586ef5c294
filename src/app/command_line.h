// The command line: options read before anything else is touched.
#pragma once

#include <string>
#include <vector>

namespace kelpie {

/// What the command line asks for.
enum class Action {
  run,      ///< tidy the inbound directories
  help,     ///< print the usage
  version,  ///< print the version line
  check     ///< read and test the configuration, print what it means
};

/// The options of one command line.
struct Options {
  Action action = Action::run;
  bool dry_run = false;     ///< -n, --dry-run: move nothing
  std::string config_path;  ///< -c, --config: empty for the file beside the executable
  std::string user;         ///< -u, --user: the user to become before anything is read, or empty
};

/// Reads the words after the program name into `options`. Returns an empty
/// text when every option was understood, else what was wrong (such as
/// "unknown option: -x"). `--help` wins over `--version`, which wins over
/// `--check`; `--` ends the options; words that are no options are ignored.
std::string parse_command_line(const std::vector<std::string>& words, Options& options);

/// The usage text that --help prints.
std::string usage_text();

/// "kelpie 1.06 (<platform>)\n", as --version prints it.
std::string version_line();

}  // namespace kelpie
