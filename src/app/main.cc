// Kelpie's entry: reads the command line, makes the real platform objects and
// the run context, runs the program or the check, and turns a fatal stop into
// the process's exit code.
#include <memory>
#include <string>
#include <vector>

#include "app/check.h"
#include "app/command_line.h"
#include "app/display.h"
#include "app/session.h"
#include "app/undo.h"
#include "console/console.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/watcher.h"
#include "run/run.h"
#include "scan/outbound_list.h"
#include "witness/stop.h"
#include "witness/visible.h"

namespace {

// Runs the program, the check or the undo as `options` ask; returns the
// exit code.
int run_kelpie(kelpie::Run& run, const kelpie::Options& options, const char* argv0,
               kelpie::UndoCounts& undone) {
  int code = kelpie::exit_ok;
  try {
    kelpie::start_up(run, kelpie::executable_directory(argv0), options.config_path);
    if (options.action == kelpie::Action::check) {
      code = kelpie::run_check(run);
    } else if (options.action == kelpie::Action::undo && options.undo_list) {
      kelpie::list_undo_runs(run);
    } else if (options.action == kelpie::Action::undo) {
      kelpie::run_undo(run, options.undo_run, undone, options.undo_files);
    } else {
      kelpie::run_program(run);
    }
  } catch (const kelpie::FatalStop& stop) {
    code = stop.code;
  }
  return code;
}

// The account tells what the run did with the files: headless as the last
// line of standard output; on a terminal as the last message of the
// display's message window, which wraps it inside the frame, so that the
// finished display stays whole on the screen and the shell's prompt comes
// below it. A quiet run tells it only when a file failed or the run
// stopped. A run that stopped before its session opened has nothing to
// tell. An undo tells what it put back once it has chosen its run, below
// whatever it wrote. `screen` is the display, null headless. Finishes the
// console.
void finish_with_account(kelpie::Run& run, kelpie::ScreenWitness* screen, const kelpie::Options& options,
                         int code, const kelpie::UndoCounts& undone) {
  bool session_opened = !run.outbound.dirs.empty();
  bool undoing = options.action == kelpie::Action::undo;
  if (undoing ? !undone.read : options.action != kelpie::Action::run || !session_opened) {
    run.console.finish();
    return;
  }
  std::string line = undoing ? kelpie::undo_account(run.settings, undone, code == kelpie::exit_ok)
                             : kelpie::account_line(run, code == kelpie::exit_ok);
  long failed = undoing ? undone.left : run.account.counts().failed;
  bool told = !options.quiet || code != kelpie::exit_ok || failed != 0;
  if (told && !undoing && screen != nullptr) {
    if (line.ends_with('\n')) line.pop_back();
    screen->show_message(line);
    run.console.finish();
    return;
  }
  run.console.finish();
  if (!options.quiet) {
    run.console.write_stdout(line);
  } else if (told) {
    run.console.write_stdout_always(line);
  }
}

// Becomes the user that --user names, before anything but the command line
// is read. Returns an empty text, or why it cannot be done.
std::string become_named_user(const std::string& name) {
  kelpie::Status error;
  std::string who = kelpie::visible(name);
  switch (kelpie::become_user(name, error)) {
    case kelpie::UserSwitch::done: return {};
    case kelpie::UserSwitch::not_root: return "--user needs root: only root can become another user";
    case kelpie::UserSwitch::no_such_user: return "--user: no such user: " + who;
    case kelpie::UserSwitch::failed:
      return "--user: cannot become " + who + ": " + error.text();
    case kelpie::UserSwitch::root_regained:
      return "--user: root could still be regained after becoming " + who + "; nothing was done";
    case kelpie::UserSwitch::unsupported: return "--user is not supported on Windows";
  }
  return "--user: cannot become " + who;
}

// Makes the run for `options` on the real platform's `fs`, `clock` and
// `console`, runs it and tells its account; returns the exit code.
int run_with_options(kelpie::FileSystem& fs, kelpie::Clock& clock, kelpie::Console& console,
                     const kelpie::Options& options, const char* argv0) {
  if (options.quiet) console.make_quiet();
  kelpie::Run run(fs, clock, console);
  // Headless nothing is drawn, so nothing is kept for a display either.
  std::unique_ptr<kelpie::ScreenWitness> screen;
  if (console.renders()) screen = kelpie::show_on_screen(run);
  run.watcher = kelpie::make_system_change_watcher();
  run.move_watcher = kelpie::make_system_change_watcher();
  run.dry_run = options.dry_run;
  run.verbose = options.verbose;
  run.min_age_option = options.min_age;
  kelpie::UndoCounts undone;
  int code = run_kelpie(run, options, argv0, undone);
  finish_with_account(run, screen.get(), options, code, undone);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  auto fs = kelpie::make_system_file_system();
  auto terminal = kelpie::make_system_terminal();
  auto clock = kelpie::make_system_clock();
  kelpie::Console console(*terminal, *clock);

  // The options are read before anything else, so that a wrong one touches
  // nothing.
  std::vector<std::string> words = kelpie::command_line_words(argc, argv);
  kelpie::Options options;
  std::string error = kelpie::parse_command_line(words, options);
  options.config_path = kelpie::with_own_separators(options.config_path);
  int code = kelpie::exit_ok;
  if (!error.empty()) {
    console.write_stderr("kelpie: " + error + "\nTry 'kelpie --help' for more information.\n");
    code = kelpie::exit_bad_option;
  } else if (options.action == kelpie::Action::help) {
    console.write_stdout(kelpie::usage_text());
  } else if (options.action == kelpie::Action::version) {
    console.write_stdout(kelpie::version_line());
  } else if (std::string failure = options.user.empty() ? std::string() : become_named_user(options.user);
             !failure.empty()) {
    console.write_stderr("kelpie: " + failure + "\n");
    code = kelpie::exit_read_error;
  } else {
    return run_with_options(*fs, *clock, console, options, argc > 0 ? argv[0] : "");
  }
  console.finish();
  return code;
}
