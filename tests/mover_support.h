// Helpers for the flow-file and mover tests: a run whose log is a plain file
// the test reads back line by line.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run/run.h"
#include "support.h"

namespace kelpie::test {

/// Sends the run's log, in plain lines, to `path`.
inline void log_to(Run& run, const std::string& path) {
  run.settings.log_path = path;
  run.settings.binkley_style = false;
}

/// The lines of the log file `path`, each without its line end.
inline std::vector<std::string> log_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text(read_file(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

#ifndef _WIN32
inline bool lease_breaking() { return read_file("/proc/locks").find("BREAKING") != std::string::npos; }

/// Another process's writer: opens `path` (appending or in place), writes
/// `text`, closes. Its open waits while the mover holds a lease; the mover
/// sees the lease break (or, where it holds none, the change) and gives up.
/// Returns once the writer wrote or waits on the lease.
inline std::thread start_writer(const std::string& path, const std::string& text, bool append) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread writer([=] {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0));
    if (fd >= 0) {
      EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(fd);
    }
    *done = true;
  });
  for (int i = 0; i < 5000 && !*done && !lease_breaking(); ++i) usleep(1000);
  return writer;
}
#endif

}  // namespace kelpie::test
