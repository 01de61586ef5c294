#include "app/command_line.h"

#include <algorithm>

#include "platform/platform.h"
#include "run/report.h"
#include "run/run.h"

namespace kelpie {

namespace {

// Reads the value of the option `word` (short or long, named `long_name`) at
// `i` of `words` into `value`: the next word, or what follows '=' in
// "--name=VALUE". Returns an empty text, or what was wrong. An empty value
// is as wrong as none: for --config it would fall back to the
// configuration beside the program, which was not asked for.
std::string read_option_value(const std::vector<std::string>& words, std::size_t& i,
                              std::string_view long_name, std::string_view needs,
                              std::string& value) {
  const std::string& word = words[i];
  bool joined = word.starts_with(std::string(long_name) + "=");
  value.clear();
  if (joined) {
    value = word.substr(long_name.size() + 1);
  } else if (i + 1 < words.size()) {
    value = words[++i];
  }
  if (!value.empty()) return {};
  return "option " + visible(joined ? std::string(long_name) : word) + " needs " +
         std::string(needs);
}

// True when `word` is the option `short_name` / `long_name`, alone or as
// "--name=VALUE".
bool is_option(const std::string& word, std::string_view short_name, std::string_view long_name) {
  return word == short_name || word == long_name ||
         word.starts_with(std::string(long_name) + "=");
}

}  // namespace

std::string parse_command_line(const std::vector<std::string>& words, Options& options) {
  bool help = false, version = false, check = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    if (word.empty() || word[0] != '-') continue;
    std::string error;
    if (word == "-h" || word == "--help") {
      help = true;
    } else if (word == "-V" || word == "--version") {
      version = true;
    } else if (word == "-n" || word == "--dry-run") {
      options.dry_run = true;
    } else if (word == "--check") {
      check = true;
    } else if (is_option(word, "-c", "--config")) {
      error = read_option_value(words, i, "--config", "a file name", options.config_path);
    } else if (is_option(word, "-u", "--user")) {
      error = read_option_value(words, i, "--user", "a user name", options.user);
    } else {
      error = "unknown option: " + visible(word);
    }
    if (!error.empty()) return error;
  }
  options.action = help ? Action::help : version ? Action::version : check ? Action::check
                                                                          : Action::run;
  return {};
}

std::string usage_text() {
  return "Usage: kelpie [OPTION]...\n"
         "Tidies the inbound directories of a FidoNet node: every inbound file that is\n"
         "neither an exception nor named in a flow file of the outbound tree is moved\n"
         "to the move directory.\n"
         "\n"
         "  -c, --config FILE  read FILE instead of KELPIE.CFG beside the program; the\n"
         "                     exception file and the default log are looked up in\n"
         "                     FILE's directory\n"
         "  -n, --dry-run      move nothing, as with LOGONLY yes\n"
         "  -u, --user USER    run as USER, with USER's groups, for good (root only);\n"
         "                     as root Kelpie acts only where no other user can change\n"
         "                     the directories, so run it as the spool's owner\n"
         "      --check        read the configuration and test every directory, print\n"
         "                     what they mean, and touch nothing\n"
         "  -h, --help         print this help and exit\n"
         "  -V, --version      print the version and exit\n"
         "  --                 end of the options\n"
         "\n"
         "Exit codes: 0 the run finished, 1 a file could not be read or written, an\n"
         "option is wrong, or a run as root met a directory another user can change,\n"
         "2 a configured directory does not exist, 3 another Kelpie is tidying an\n"
         "inbound directory.\n";
}

std::string version_line() {
  std::string line = "kelpie ";
  line += version_number;
  line += " (";
  line += platform_name();
  line += ")\n";
  return line;
}

}  // namespace kelpie
