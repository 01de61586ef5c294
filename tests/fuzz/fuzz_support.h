// A run context for fuzz targets: the real file system, a terminal that
// drops everything, a clock that stands still, and a scratch directory.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "console/console.h"
#include "platform/platform.h"
#include "witness/stop.h"
#include "run/run.h"

namespace kelpie::fuzz {

class NullTerminal : public Terminal {
 public:
  bool is_screen() const override { return false; }
  bool stderr_is_screen() const override { return false; }
  bool utf8() const override { return true; }
  void size(int& c, int& r) const override { c = 80; r = 25; }
  void write_stdout(std::string_view) override {}
  void write_stderr(std::string_view) override {}
};

class StillClock : public Clock {
 public:
  LocalTime now() override { return LocalTime{}; }
  std::int64_t monotonic_ms() override { return 0; }
  void sleep_ms(std::int64_t) override {}
};

/// One scratch directory for the whole fuzzing process.
inline const std::string& scratch() {
  static const std::string dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelpie-fuzz-XXXXXX";
    return std::string(mkdtemp(templ.data())) + "/";
  }();
  return dir;
}

inline void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

/// A fresh run context whose log goes to the scratch directory.
struct FuzzRun {
  FuzzRun() : fs(make_system_file_system()), console(terminal, clock), run(*fs, clock, console) {
    run.settings.log_path = scratch() + "log";
  }
  std::unique_ptr<FileSystem> fs;
  NullTerminal terminal;
  StillClock clock;
  Console console;
  Run run;
};

}  // namespace kelpie::fuzz
