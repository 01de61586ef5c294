// Kelpie's entry: makes the real platform objects and the run context, runs
// the program, and turns a fatal stop into the process's exit code.
#include "console/console.h"
#include "platform/platform.h"
#include "run/fatal.h"
#include "run/run.h"
#include "run/session.h"

int main(int argc, char** argv) {
  auto fs = kelpie::make_system_file_system();
  auto terminal = kelpie::make_system_terminal();
  auto clock = kelpie::make_system_clock();
  kelpie::Console console(*terminal, *clock);
  kelpie::Run run(*fs, *clock, console);
  int code = kelpie::exit_ok;
  try {
    kelpie::start_up(run, kelpie::executable_directory(argc > 0 ? argv[0] : ""));
    kelpie::run_program(run);
  } catch (const kelpie::FatalStop& stop) {
    code = stop.code;
  }
  console.finish();
  return code;
}
