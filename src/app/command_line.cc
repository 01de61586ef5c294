/*
 * Turns the words of a command line into an Options value or a text saying what was wrong, and
 * builds the usage and version texts. parse_command_line walks the words once, from left to right,
 * and hands a word of options to the short or the long reader. Both readers look the option up in
 * one table and pass its value to apply_option, which stores it. They share the caller's index, so
 * a reader that takes the next word as a value moves the walk past it. Flags that choose the
 * action gather in a Requests and are weighed only after the last word.
 */
#include "app/command_line.h"

#include <algorithm>
#include <string_view>

#include "config/config_file.h"
#include "platform/platform.h"
#include "run/run.h"
#include "witness/visible.h"

namespace kelpie {

namespace {

// What one option is: its short letter (0: none), its long name, whether
// it takes a value, and whether that value may be left out.
struct OptionSpec {
  char letter;
  std::string_view name;
  bool takes_value;
  bool value_optional = false;
};

// A new option needs a row here, a branch in apply_option that compares the same long name, and
// its lines in the usage text; nothing ties the three together at compile time.
constexpr OptionSpec option_specs[] = {
    {'c', "config", true},   {'n', "dry-run", false}, {0, "check", false},
    {'q', "quiet", false},   {'v', "verbose", false}, {0, "min-age", true},
    {'u', "user", true},     {'h', "help", false},    {'V', "version", false},
    {0, "undo", true, true}, {0, "file", true},  {0, "list", false},
};

// Rows without a short letter hold 0, so without the first test a zero byte inside a word would
// match the first of them, "check".
const OptionSpec* spec_of_letter(char letter) {
  for (const OptionSpec& option : option_specs) {
    if (option.letter != 0 && option.letter == letter) return &option;
  }
  return nullptr;
}

// Only the whole name matches: "--conf" is not taken for "--config".
const OptionSpec* spec_of_name(std::string_view name) {
  for (const OptionSpec& option : option_specs) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The flags that decide the action; the last of them does not win, the
// first in this order does.
struct Requests {
  bool help = false, version = false, check = false, undo = false;
  bool file = false;  // a --file was given
};

// Applies `option`, written as `shown`, with `value` (for an option
// that takes one). Returns what was wrong, or empty.
std::string apply_option(const OptionSpec& option, const std::string& shown,
                         const std::string& value, Options& options, Requests& requests) {
  // An empty value is as wrong as none: an empty file name would fall back
  // to the configuration beside the program, which was not asked for.
  if (option.takes_value && !option.value_optional && value.empty()) {
    // The last case stands for min-age, the one other option whose value is required. A new option
    // with a required value would get the text about minutes unless it gets a case here.
    std::string_view needs = option.name == "config" || option.name == "file" ? " needs a file name"
                             : option.name == "user"                          ? " needs a user name"
                                                                              : " needs a number of minutes";
    return "option " + visible(shown) + std::string(needs);
  }
  if (option.name == "config") options.config_path = value;
  if (option.name == "user") options.user = value;
  // The name is compared first, so parse_minutes sees the value of this option only.
  if (option.name == "min-age" && !parse_minutes(value, options.min_age)) {
    return "option " + visible(shown) + " takes a number of minutes, not: " + visible(value);
  }
  if (option.name == "dry-run") options.dry_run = true;
  if (option.name == "quiet") options.quiet = true;
  if (option.name == "verbose") options.verbose = true;
  if (option.name == "check") requests.check = true;
  if (option.name == "undo") {
    // The flag is kept apart from the run id because an empty id is valid and means the last run.
    // A second --undo replaces the id, even with an empty one.
    requests.undo = true;
    options.undo_run = value;
  }
  if (option.name == "file") {
    requests.file = true;
    // Names add up over repeated --file options, whereas a repeated --config or --user keeps the
    // last value.
    options.undo_files.push_back(value);
  }
  if (option.name == "list") options.undo_list = true;
  if (option.name == "help") requests.help = true;
  if (option.name == "version") requests.version = true;
  return {};
}

// A word of short options ("-nq", "-c FILE", "-cFILE"): each letter is an
// option until one that takes a value, which takes the rest of the word or
// else the next word.
std::string read_short_options(const std::vector<std::string>& words, std::size_t& i,
                               Options& options, Requests& requests) {
  const std::string& word = words[i];
  // Starts behind the dash. In "-nc FILE" the letter n is applied at 1, then c at 2 finds no rest
  // and takes the next word; in "-cFILE" the value is the rest from 2 on.
  for (std::size_t at = 1; at < word.size(); ++at) {
    const OptionSpec* option = spec_of_letter(word[at]);
    if (option == nullptr) return "unknown option: " + visible(word);
    std::string shown = std::string("-") + word[at];
    std::string value;
    if (option->takes_value) {
      if (at + 1 < word.size()) {
        value = word.substr(at + 1);
      } else if (i + 1 < words.size()) {
        // The next word is taken even when it begins with '-': "-c -n" reads a file named "-n".
        // Without a next word the value stays empty, which apply_option reports.
        value = words[++i];
      }
      // The value has used up the rest of the word, so no letters are left to read.
      return apply_option(*option, shown, value, options, requests);
    }
    std::string error = apply_option(*option, shown, value, options, requests);
    if (!error.empty()) return error;
  }
  return {};
}

// A long option ("--config FILE", "--config=FILE", "--check").
std::string read_long_option(const std::vector<std::string>& words, std::size_t& i,
                             Options& options, Requests& requests) {
  const std::string& word = words[i];
  std::size_t equals = word.find('=');
  // The first '=' ends the name: in "--config=a=b" it stands at 8, so 6 characters from 2 on give
  // "config", and the value is "a=b".
  std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  const OptionSpec* option = spec_of_name(name);
  // A flag refuses even an empty value, so "--check=" is an unknown option.
  if (option == nullptr || (!option->takes_value && equals != std::string::npos)) {
    return "unknown option: " + visible(word);
  }
  std::string value;
  if (equals != std::string::npos) {
    // Only an optional value stops at a dash: "--undo -n" leaves "-n" to be read as an option,
    // while "--config -n" takes it as the file name. An id that begins with '-' has to be written
    // after '='.
    value = word.substr(equals + 1);
  } else if (option->takes_value && i + 1 < words.size() &&
             !(option->value_optional && words[i + 1].starts_with('-'))) {
    value = words[++i];
  }
  return apply_option(*option, "--" + name, value, options, requests);
}

}  // namespace

std::string parse_command_line(const std::vector<std::string>& words, Options& options) {
  Requests requests;
  bool options_ended = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    std::string error;
    // The only operands are the names of files after --undo ID.
    bool operand = options_ended || word.size() < 2 || word[0] != '-';
    // The order of the words matters: a name before "--undo ID" is refused, and so is one after
    // "--undo --", where the id is empty.
    if (operand && requests.undo && !options.undo_run.empty()) {
      options.undo_files.push_back(word);
    } else if (operand) {
      return "unexpected argument: " + visible(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (word[1] == '-') {
      error = read_long_option(words, i, options, requests);
    } else {
      error = read_short_options(words, i, options, requests);
    }
    // Options read before the faulty word stay stored, so `options` may be partly filled when an
    // error is returned.
    if (!error.empty()) return error;
  }
  // Tested after the walk so that --file and --list may also stand before --undo.
  if ((requests.file || options.undo_list) && !requests.undo) {
    return std::string(options.undo_list ? "--list" : "--file") + " goes with --undo only";
  }
  if (options.undo_list && (!options.undo_run.empty() || !options.undo_files.empty())) {
    return "--undo --list lists the journal's runs: it takes no run id and no file";
  }
  // Reached only when every word was accepted: "--help --list" ends in the error above, not in the
  // help. On an error the action keeps the value the caller gave it.
  options.action = requests.help      ? Action::help
                   : requests.version ? Action::version
                   : requests.check   ? Action::check
                   : requests.undo    ? Action::undo
                                      : Action::run;
  return {};
}

std::string usage_text() {
  // One line for every exit code the program can end with.
  static constexpr const char* exit_codes[] = {
      "  0  the run finished (also when single moves failed: they are logged);\n"
      "     the check found nothing to warn of\n",
      "  1  a file could not be read or written, the configuration is not read as\n"
      "     meant, an option is wrong, --user could not be done, a run as root met\n"
      "     a directory another user can change, or the check printed a warning\n",
      "  2  a configured directory does not exist\n",
      "  3  another Kelpie is tidying one of the inbound directories under the same\n"
      "     lock: root and the inbound's owner share one, any other user has its own\n",
  };
  // Nothing wraps this text, so lines are broken by hand, with the descriptions starting after 21
  // characters. The exit codes must come last, since they are appended under the closing heading.
  std::string text =
      "Usage: kelpie [OPTION]...\n"
      "Tidies the inbound directories of a FidoNet node: every inbound file that is\n"
      "neither an exception nor named in a flow file of the outbound tree is moved\n"
      "to the move directory.\n"
      "\n"
      "  -c, --config FILE  read FILE instead of KELPIE.CFG beside the program (or,\n"
      "                     without one there, in the system's configuration\n"
      "                     directory); the exception file and the default log are\n"
      "                     looked up in FILE's directory\n"
      "  -n, --dry-run      move nothing, as with LOGONLY yes\n"
      "  -u, --user USER    run as USER, with USER's groups, for good (root only);\n"
      "                     as root Kelpie acts only where no other user can change\n"
      "                     the directories, so run it as the spool's owner\n"
      "      --min-age MIN  leave files younger than MIN minutes for the next run,\n"
      "                     as MINAGE does (this option wins)\n"
      "  -q, --quiet        no display and nothing on standard output, unless a\n"
      "                     file failed or the run stopped\n"
      "      --check        read the configuration and test every directory as the\n"
      "                     run's user, print what they mean, and touch nothing;\n"
      "                     exit 1 on any warning\n"
      "  -v, --verbose      with --check, list every word the configuration passed\n"
      "                     over\n"
      "      --undo [ID]    put back what the last run that moved files moved (or\n"
      "                     the run ID, as its closing account ends with it), each\n"
      "                     file only when it is unchanged in the move directory\n"
      "                     and its name is free in its inbound; with --dry-run,\n"
      "                     list what would go back\n"
      "      --undo ID NAME...\n"
      "                     put back only the files NAME of run ID, each named as\n"
      "                     it was in its inbound or is in the move directory, or\n"
      "                     by either path\n"
      "      --file NAME    with --undo, put back only NAME (again for more files);\n"
      "                     without an ID, of the last run that moved NAME\n"
      "      --list         with --undo, list the journal's runs: id, start, files\n"
      "                     moved and how many of them were put back already\n"
      "  -h, --help         print this help and exit\n"
      "  -V, --version      print the version and exit\n"
      "  --                 end of the options\n"
      "\n"
      "Exit codes:\n";
  for (const char* line : exit_codes) text += line;
  return text;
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
