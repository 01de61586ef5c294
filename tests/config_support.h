// Helpers for the configuration, exception-list and directory-search tests.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "app/display.h"
#include "console/console.h"
#include "platform/platform.h"
#include "witness/stop.h"
#include "run/run.h"
#include "support.h"

namespace kelpie::test {

/// A recording terminal that says it is a screen, so that the console rings
/// its bell as a '\a' on standard output and writes standard output
/// unchanged until the first full-screen clear; standard error is redirected.
class ScreenTerminal : public RecordingTerminal {
 public:
  ScreenTerminal() { screen = true; }
};

/// A run context on the real file system whose terminal shows the bell.
struct ScreenRun {
  ScreenRun() : real_fs(make_system_file_system()), fs(*real_fs), console(terminal, clock),
                run(fs, clock, console) {}
  std::unique_ptr<FileSystem> real_fs;
  ForwardingFileSystem fs;
  ScreenTerminal terminal;
  FixedClock clock;
  Console console;
  Run run;
  /// The display, as a console that draws on a terminal shows it.
  std::unique_ptr<ScreenWitness> screen = show_on_screen(run);
};

/// Runs `operation`; returns the code of the fatal stop it made, or exit_ok.
template <typename Operation>
int stop_code(Operation&& operation) {
  try {
    operation();
  } catch (const FatalStop& stop) {
    return stop.code;
  }
  return exit_ok;
}

/// A file that hands out its text at most `chunk` bytes per read, then ends.
class StringReader : public ByteReader {
 public:
  StringReader(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  long read(char* buffer, std::size_t size) override {
    std::size_t count = std::min({size, chunk_, text_.size() - position_});
    std::memcpy(buffer, text_.data() + position_, count);
    position_ += count;
    return static_cast<long>(count);
  }

 private:
  std::string text_;
  std::size_t chunk_;
  std::size_t position_ = 0;
};

/// Fills `dir` with entries that a normal search passes over: a hidden file
/// ".hidden.pkt", a hidden directory ".hiddendir", a directory "dir.pkt", a
/// FIFO "pipe.pkt" and a dangling symbolic link "dangling.pkt" (on Windows,
/// which has neither, a file "system.pkt" with the system attribute, and the
/// hidden entries get the hidden attribute). Returns false when one of them
/// could not be made.
inline bool make_passed_over_entries(const std::string& dir) {
  write_file(dir + "/.hidden.pkt", "");
  make_dirs(dir + "/.hiddendir");
  make_dirs(dir + "/dir.pkt");
#ifdef _WIN32
  write_file(dir + "/system.pkt", "");
  return shell("attrib +h \"" + dir + "\\.hidden.pkt\"") == 0 &&
         shell("attrib +h \"" + dir + "\\.hiddendir\"") == 0 &&
         shell("attrib +s \"" + dir + "\\system.pkt\"") == 0;
#else
  return mkfifo((dir + "/pipe.pkt").c_str(), 0644) == 0 &&
         symlink((dir + "/nowhere").c_str(), (dir + "/dangling.pkt").c_str()) == 0;
#endif
}

/// `text` with every '@' replaced by `root`.
inline std::string at_root(const std::string& root, const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '@') {
      result += root;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace kelpie::test
