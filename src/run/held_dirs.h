// The directories a run acts in, opened once when it has taken its locks.
#pragma once

#include "config/settings.h"
#include "platform/held_dirs.h"
#include "witness/reporter.h"

namespace kelpie {

/// Opens every inbound directory of `settings` and, when moving is on, the
/// move directory and every sub-move directory, once each (a path named
/// twice is opened once), into `held`. A directory that cannot be opened
/// stops the run through `reporter` with exit 1: "Error: Directory cannot
/// be opened: DIR !" and the system's error code, on standard output; one
/// that another user can change under a run as root stops it as
/// stop_foreign (scan/stops.h) says.
void open_run_directories(const Settings& settings, HeldDirs& held, Reporter& reporter);

}  // namespace kelpie
