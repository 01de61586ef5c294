// Start-up and the session: the program's one pass from its files' paths to
// the closing line of the log.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kelpie {

struct ConfigError;
struct Run;

/// Forms "Sun Feb 04 14:05:09 1996" from `time`, with English names.
std::string format_stamp(const LocalTime& time);

/// The directory, ending in the separator, that holds KELPIE.CFG when none
/// lies beside the executable: `kelpie/` in the system configuration
/// directory the build was configured for (/etc/kelpie/ for a prefix of
/// /usr). Empty where there is none (Windows).
extern const std::string_view system_config_dir;

/// Returns `dir` + `name` when that file exists; else the first entry of
/// `dir` whose name equals `name` with a to z folded; else `dir` + `name`.
/// Sets `listed` to false when `dir` had to be listed and its listing failed
/// (the result is then `dir` + `name`, which may miss the file's real name),
/// else to true. Sets `*found`, when given, to false when neither the name
/// nor an entry was found (whatever the listing gave), else to true.
std::string find_program_file(FileSystem& fs, const std::string& dir, std::string_view name,
                              bool& listed, bool* found = nullptr);

/// Sets program_dir, the paths of the program's files and the defaults. The
/// configuration is `config_path` when it is not empty, and the exception
/// file and the default log are then looked up in its directory; otherwise
/// all three are looked up in `program_dir`, or in `system_dir` when
/// `program_dir` holds no configuration in any case and could be listed
/// whole (and `system_dir` is not empty).
void start_up(Run& run, const std::string& program_dir, const std::string& config_path = "",
              std::string_view system_dir = system_config_dir);

/// Stops the run as `error` says: its message and, when it has them, the
/// outside data and the system's reason on its channel, with the bell; a
/// path that another user can change as stop_foreign tells it.
[[noreturn]] void stop_on(Run& run, const ConfigError& error);

/// Reads the configuration at run.settings.config_path into run.settings
/// and run.config_record; an error stops the run (exit 1 when the file
/// cannot be opened or read or says what it cannot mean, 2 when a directory
/// does not exist), with the settings as far as they were read.
void load_config(Run& run);

/// Says that the exception file is read, then reads it into run.exceptions;
/// an error stops the run with exit 1.
void load_exceptions(Run& run);

/// Reads the configuration and settles what it leaves open: moving off for a
/// dry run, the log stamp, the default log; then refuses directories that
/// another user can change under a run as root, and a log that cannot be
/// used. Fatal stops throw FatalStop.
void read_settings(Run& run);

/// Stops a run as root (exit 1, before anything is touched) when a user
/// other than root can change the configuration, the exception file or a
/// directory it acts in (the outbound, each inbound, the move and sub-move
/// directories, the log's directory), or any directory or link on the way
/// to one; the message names the first such
/// path, its owner, and how to run as that user. Does nothing in a run
/// that is not root's.
void refuse_foreign_directories(Run& run);

/// Locks every inbound directory before anything is moved, so that two runs
/// never tidy one directory at once (a second run would act on listings the
/// first is changing). A run with moving off shares its lock with other such
/// runs but not with a moving run, whose changes would make its report
/// wrong. A lock that cannot be taken stops the run (exit 3 when another
/// Kelpie holds it).
void lock_inbounds(Run& run);

/// Runs the whole program after start_up: configuration, log stamp, banner,
/// exceptions, session. Returns normally when the session ended; fatal stops
/// throw FatalStop.
void run_program(Run& run);

/// The closing account of a run: what it did with the files it saw, as one
/// line, ending in the run's id once a file was moved (the id --undo
/// takes). `finished` is false when the run was stopped.
std::string account_line(const Run& run, bool finished);

}  // namespace kelpie
