/*
 * Lists the configured directories, each with the kind that names it in a stop, then has `held`
 * open them in that order; the first failure stops the run.
 */
#include "run/held_dirs.h"

#include <string_view>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "platform/platform.h"
#include "scan/stops.h"
#include "witness/visible.h"

namespace kelpie {

void open_run_directories(const Settings& settings, HeldDirs& held, Reporter& reporter) {
  // The pairs point into `settings`, so its strings must stay in place until the loop ends.
  std::vector<std::pair<const std::string*, std::string_view>> paths;
  for (const std::string& dir : settings.inbound_dirs) paths.emplace_back(&dir, "Inbounddirectory");
  if (settings.moving) {
    // Without a MOVE directory nothing goes there (the files stay).
    if (!settings.move_dir.empty()) paths.emplace_back(&settings.move_dir, "Movedirectory");
    for (const SubmoveEntry& entry : settings.submoves) paths.emplace_back(&entry.dir, "Submovedirectory");
  }
  for (const auto& [path, kind] : paths) {
    Status error;
    ForeignPath found;
    if (held.hold(*path, error, &found)) continue;
    // A path in `found` marks a directory refused for who can change it, so this goes before the
    // message with the system's error code.
    if (!found.path.empty()) stop_foreign(reporter, found, *path, kind);
    std::string message = "\nError: Directory cannot be opened: " + visible(*path) +
                          " !\nSystem error code = " + std::to_string(error.code()) + "\n";
    reporter.stop(message, Channel::standard_output, true, exit_read_error);
  }
}

}  // namespace kelpie
