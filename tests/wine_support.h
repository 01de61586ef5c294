// Running the Windows build, kelpie.exe, under wine from the Linux tests.
// scripts/test-windows names the binary in KELPIE_WINDOWS_BINARY (and wine in
// KELPIE_WINE) and runs the tests in a private WINEPREFIX; without them these
// tests are skipped.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace kelpie::test {

/// The path of kelpie.exe to test, or empty when none was given.
inline std::string windows_binary() {
  const char* path = std::getenv("KELPIE_WINDOWS_BINARY");
  return path ? path : "";
}

/// The wine command that runs it.
inline std::string wine_command() {
  const char* wine = std::getenv("KELPIE_WINE");
  return wine && *wine ? wine : "wine";
}

/// `path` on the host as the Windows program sees it: drive Z: is the host's
/// root, and every '/' a '\'.
inline std::string windows_path(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

/// Copies kelpie.exe into `dir` as KELPIE.EXE and runs it there under wine,
/// headless, with `args` after it, like run_kelpie_args.
inline ProgramResult run_windows_kelpie(const std::string& dir,
                                        const std::vector<std::string>& args = {}) {
  std::filesystem::copy_file(windows_binary(), dir + "/KELPIE.EXE",
                             std::filesystem::copy_options::overwrite_existing);
  TempDir capture;
  ProgramResult result;
  // Wine hands the program its arguments from the locale's character set.
  std::string command = "cd " + shell_quote(dir) + " && LC_ALL=C.UTF-8 " + wine_command() + " KELPIE.EXE";
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  result.exit_code = shell(command + " </dev/null >'" + capture.path() + "/out' 2>'" +
                           capture.path() + "/err'");
  // Standard output in a file ends its lines in CR LF, as the log does;
  // the tests compare the lines.
  std::string out = read_file(capture / "out");
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\n') continue;
    if (i == 0 || out[i - 1] != '\r') {
      ADD_FAILURE() << "a line of standard output without CR LF:\n" << out;
      break;
    }
    out.erase(--i, 1);
  }
  result.out = out;
  result.err = read_file(capture / "err");
  return result;
}

}  // namespace kelpie::test

/// Skips the current test, saying why, when no kelpie.exe is to be tested.
#define KELPIE_SKIP_WITHOUT_WINDOWS_BINARY()                                                  \
  do {                                                                                        \
    if (::kelpie::test::windows_binary().empty()) {                                           \
      GTEST_SKIP() << "KELPIE_WINDOWS_BINARY is not set: scripts/test-windows runs this test"; \
    }                                                                                         \
  } while (false)
