/*
 * Opens directories by path and keeps their handle and status in run.held_dirs. hold_directory
 * looks there through held_directory before it opens anything, so a path already held costs no
 * second open. open_run_directories fills the map up front and turns the first failure into a
 * fatal stop.
 */
#include "run/held_dirs.h"

#include <vector>

#include "config/settings.h"
#include "run/fatal.h"
#include "run/report.h"
#include "run/run.h"

namespace kelpie {

HeldDir* held_directory(Run& run, const std::string& path) {
  auto found = run.held_dirs.find(path);
  return found == run.held_dirs.end() ? nullptr : &found->second;
}

HeldDir* hold_directory(Run& run, const std::string& path, int& error) {
  error = 0;
  if (HeldDir* held = held_directory(run, path)) return held;
  HeldDir dir;
  dir.path = path;
  error = run.fs.open_directory(path, dir.handle);
  if (error == 0) error = run.fs.directory_status(*dir.handle, dir.status);
  // Nothing was stored, so a later call for the same path tries again.
  if (error != 0) return nullptr;
  return &run.held_dirs.emplace(path, std::move(dir)).first->second;
}

void open_run_directories(Run& run) {
  std::vector<const std::string*> paths;
  for (const std::string& dir : run.settings.inbound_dirs) paths.push_back(&dir);
  if (run.settings.moving) {
    // Without a MOVE directory nothing goes there (the files stay).
    if (!run.settings.move_dir.empty()) paths.push_back(&run.settings.move_dir);
    for (const SubmoveEntry& entry : run.settings.submoves) paths.push_back(&entry.dir);
  }
  // The inbounds were listed first, so when several directories fail, an inbound is reported
  // before a move directory.
  for (const std::string* path : paths) {
    int error = 0;
    if (hold_directory(run, *path, error)) continue;
    std::string message = "\nError: Directory cannot be opened: " + visible(*path) +
                          " !\nSystem error code = " + std::to_string(error) + "\n";
    fatal_stop(run, message, Channel::standard_output, true, exit_read_error);
  }
}

}  // namespace kelpie
