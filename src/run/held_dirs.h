// The directories a run acts in, opened once when it has taken its locks.
#pragma once

#include <string>

namespace kelpie {

struct Run;
struct HeldDir;

/// Opens every inbound directory and, when moving is on, the move directory
/// and every sub-move directory, once each (a path named twice is opened
/// once), into run.held_dirs. A directory that cannot be opened stops the
/// run with exit 1: "Error: Directory cannot be opened: DIR !" and the
/// system's error code, on standard output.
void open_run_directories(Run& run);

/// The directory `path` as the run holds it; when the run holds none yet (a
/// --check lists the inbounds without acting in them, a tool moves one file)
/// it is opened now and held from then on. Returns null, with `error` set to
/// the system's error code, when it cannot be opened.
HeldDir* hold_directory(Run& run, const std::string& path, int& error);

/// The directory `path` as the run holds it, or null when it holds none.
HeldDir* held_directory(Run& run, const std::string& path);

}  // namespace kelpie
