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
  check,    ///< read and test the configuration, print what it means
  undo      ///< put back what a run moved
};

/// The options of one command line.
struct Options {
  Action action = Action::run;
  bool dry_run = false;     ///< -n, --dry-run: move nothing
  bool quiet = false;       ///< -q, --quiet: headless, standard output only when something failed
  bool verbose = false;     ///< -v, --verbose: the check lists every word it passed over
  long min_age = -1;        ///< --min-age: minutes; -1 when not given (MINAGE then holds)
  std::string config_path;  ///< -c, --config: empty for the file beside the executable
  std::string user;         ///< -u, --user: the user to become before anything is read, or empty
  std::string undo_run;     ///< --undo ID: the run to undo; empty for the last that moved files
  /// --undo ID NAME..., --file NAME: only these files of the run are put
  /// back; empty for all of them
  std::vector<std::string> undo_files;
  bool undo_list = false;   ///< --undo --list: list the journal's runs, undo nothing
};

/// Reads the words after the program name into `options`. Returns an empty
/// text when every option was understood, else what was wrong (such as
/// "unknown option: -x" or "unexpected argument: word"). Short options
/// bundle as GNU's do ("-nc FILE", "-cFILE"); a long option takes its value
/// as the next word or after '=' ("--config=FILE"); `--undo` takes its run
/// id after '=' or as the next word unless that begins with '-'. `--help`
/// wins over `--version`, which wins over `--check`, which wins over
/// `--undo`. The command line takes no operands but the names of files
/// after `--undo ID` (also after `--`): any other word that is no option is
/// an error. `--file` and `--list` go with `--undo` only, and `--list`
/// takes neither a run id nor a file.
std::string parse_command_line(const std::vector<std::string>& words, Options& options);

/// The usage text that --help prints.
std::string usage_text();

/// "kelpie VERSION (<platform>)\n", as --version prints it.
std::string version_line();

}  // namespace kelpie
