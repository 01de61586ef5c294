// Helpers for the flow-file and mover tests: a run whose log is a plain file
// the test reads back line by line.
#pragma once

#include <sstream>
#include <string>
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

}  // namespace kelpie::test
