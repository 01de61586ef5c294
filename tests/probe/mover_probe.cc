// Runs move_file once, for tests that must move a file inside a mount
// namespace of their own (a tiny tmpfs, a bind mount).
//
//   mover_probe SOURCE TARGET LOG on|off
//
// Plain log lines go to LOG; the exit status is move_file's result (2 for a
// usage error).
#include <cstring>

#include "console/console.h"
#include "platform/platform.h"
#include "run/run.h"
#include "run/scan_run.h"

namespace {

// The probe never draws: its caller reads the log.
class SilentTerminal : public kelpie::Terminal {
 public:
  bool is_screen() const override { return false; }
  bool stderr_is_screen() const override { return false; }
  bool utf8() const override { return false; }
  void size(int& columns, int& rows) const override {
    columns = 80;
    rows = 25;
  }
  void write_stdout(std::string_view) override {}
  void write_stderr(std::string_view) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  std::unique_ptr<kelpie::FileSystem> fs = kelpie::make_system_file_system();
  std::unique_ptr<kelpie::Clock> clock = kelpie::make_system_clock();
  SilentTerminal terminal;
  kelpie::Console console(terminal, *clock);
  kelpie::Run run(*fs, *clock, console);
  run.settings.log_path = argv[3];
  run.settings.binkley_style = false;
  run.settings.overwrite = std::strcmp(argv[4], "on") == 0;
  return kelpie::move_file(run, argv[1], argv[2]);
}
