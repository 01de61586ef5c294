#include "app/command_line.h"

#include <algorithm>

#include "platform/platform.h"
#include "run/report.h"
#include "run/run.h"

namespace kelpie {

namespace {

// The option that takes a file name, in its short and long form.
bool is_config_option(const std::string& word) { return word == "-c" || word == "--config"; }

}  // namespace

std::string parse_command_line(const std::vector<std::string>& words, Options& options) {
  bool help = false, version = false, check = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    if (word.empty() || word[0] != '-') continue;
    if (word == "-h" || word == "--help") {
      help = true;
    } else if (word == "-V" || word == "--version") {
      version = true;
    } else if (word == "-n" || word == "--dry-run") {
      options.dry_run = true;
    } else if (word == "--check") {
      check = true;
    } else if (is_config_option(word) || word.starts_with("--config=")) {
      // An empty file name is as wrong as none: it would fall back to the
      // configuration beside the program, which was not asked for.
      bool joined = !is_config_option(word);
      options.config_path.clear();
      if (!joined && i + 1 < words.size()) options.config_path = words[++i];
      if (joined) options.config_path = word.substr(9);
      if (options.config_path.empty()) {
        return "option " + visible(joined ? "--config" : word) + " needs a file name";
      }
    } else {
      return "unknown option: " + visible(word);
    }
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
         "      --check        read the configuration and test every directory, print\n"
         "                     what they mean, and touch nothing\n"
         "  -h, --help         print this help and exit\n"
         "  -V, --version      print the version and exit\n"
         "  --                 end of the options\n"
         "\n"
         "Exit codes: 0 the run finished, 1 a file could not be read or written or an\n"
         "option is wrong, 2 a configured directory does not exist.\n";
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
