#include "run/held_dirs.h"

#include <string_view>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "platform/platform.h"
#include "run/fatal.h"
#include "run/run.h"
#include "scan/stops.h"
#include "witness/visible.h"

namespace kelpie {

HeldDir* held_directory(Run& run, const std::string& path) { return run.held_dirs.held(path); }

void stop_foreign(Run& run, const ForeignPath& found, const std::string& path,
                  std::string_view kind) {
  stop_foreign(run.reporter, found, path, kind);
}

HeldDir* hold_directory(Run& run, const std::string& path, int& error, ForeignPath* found) {
  return run.held_dirs.hold(path, error, found);
}

void open_run_directories(Run& run) {
  std::vector<std::pair<const std::string*, std::string_view>> paths;
  for (const std::string& dir : run.settings.inbound_dirs) paths.emplace_back(&dir, "Inbounddirectory");
  if (run.settings.moving) {
    // Without a MOVE directory nothing goes there (the files stay).
    if (!run.settings.move_dir.empty()) paths.emplace_back(&run.settings.move_dir, "Movedirectory");
    for (const SubmoveEntry& entry : run.settings.submoves) paths.emplace_back(&entry.dir, "Submovedirectory");
  }
  for (const auto& [path, kind] : paths) {
    int error = 0;
    ForeignPath found;
    if (hold_directory(run, *path, error, &found)) continue;
    if (!found.path.empty()) stop_foreign(run, found, *path, kind);
    std::string message = "\nError: Directory cannot be opened: " + visible(*path) +
                          " !\nSystem error code = " + std::to_string(error) + "\n";
    fatal_stop(run, message, Channel::standard_output, true, exit_read_error);
  }
}

}  // namespace kelpie
