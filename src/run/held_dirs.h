// The directories a run acts in, opened once when it has taken its locks.
#pragma once

#include <string>
#include <string_view>

namespace kelpie {

struct Run;
struct HeldDir;
struct ForeignPath;

/// Stops the run as the scan's stop_foreign does (scan/stops.h), through
/// the run's reporter.
[[noreturn]] void stop_foreign(Run& run, const ForeignPath& found, const std::string& path,
                               std::string_view kind);

/// Opens every inbound directory and, when moving is on, the move directory
/// and every sub-move directory, once each (a path named twice is opened
/// once), into run.held_dirs. A directory that cannot be opened stops the
/// run with exit 1: "Error: Directory cannot be opened: DIR !" and the
/// system's error code, on standard output; one that another user can
/// change under a run as root stops it as stop_foreign says.
void open_run_directories(Run& run);

/// The directory `path` as the run holds it; when the run holds none yet (a
/// --check lists the inbounds without acting in them, a tool moves one file)
/// it is opened now and held from then on. Run as root it is opened part by
/// part through directories only root can change (see
/// FileSystem::open_directory_trusted), so that what was checked is what
/// the run holds. Returns null, with `error` set to the system's error code,
/// when it cannot be opened; `found` (when given) then tells of a path that
/// another user can change.
HeldDir* hold_directory(Run& run, const std::string& path, int& error, ForeignPath* found = nullptr);

/// The directory `path` as the run holds it, or null when it holds none.
HeldDir* held_directory(Run& run, const std::string& path);

}  // namespace kelpie
