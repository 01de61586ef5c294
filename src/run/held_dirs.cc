#include "run/held_dirs.h"

#include <string_view>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "platform/platform.h"
#include "run/fatal.h"
#include "run/report.h"
#include "run/run.h"

namespace kelpie {

HeldDir* held_directory(Run& run, const std::string& path) { return run.held_dirs.held(path); }

void stop_foreign(Reporter& reporter, const ForeignPath& found, const std::string& path,
                  std::string_view kind) {
  std::string message = "\nError: Kelpie runs as root, and ";
  message += found.error != 0 ? "cannot tell who else can change " : "another user can change ";
  message += visible(found.path) + " !\n";
  if (found.error != 0) {
    message += "It cannot be examined: " + error_text(found.error);
  } else if (!found.root_owned) {
    message += std::string(found.link ? "It is a symbolic link" : "It is") + " owned by " +
               visible(found.owner);
  } else if (found.writer.empty()) {
    message += "It is writable by every user";
  } else {
    message += std::string("It is writable by the ") + (found.writer_is_user ? "user " : "group ") +
               visible(found.writer);
  }
  message += ", on the way to the ";
  message += kind;
  message += " " + visible(path) + "\n";
  if (found.error == 0 && !found.root_owned) {
    message += "Run Kelpie as that user: --user " + visible(found.owner) + "\n";
  } else {
    message += "Make it root's alone, or run Kelpie as the mailer's user with --user\n";
  }
  reporter.stop(message, Channel::standard_output, true, exit_read_error);
}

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
