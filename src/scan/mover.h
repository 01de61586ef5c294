// The file mover.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kelpie {

struct Run;
struct HeldDir;
class TargetNames;

/// The names in the directories files are moved to, each listed at the
/// first move there and kept up to date for the rest of the run.
TargetNames& target_names(Run& run);

/// Moves the entry `name` of the held directory `from` to `target_name` in
/// the held directory `to`: renames it on the same file system, else copies
/// it and deletes the source. Nothing but those two directories is touched,
/// whatever their paths lead to by now. A source that is no regular file at
/// that moment (a symbolic link, a directory, a FIFO, a device) is never
/// followed or copied: it stays, and its failed move is reported with the
/// system's code. With overwrite on, a file of the target's name in the
/// target directory is replaced, and only once the new file stands under the
/// target name (never the source itself, a file moved there earlier in the
/// run, the program's own files or a file in an inbound directory). With
/// keep_both on, a target name taken in any case gives way to the first
/// free numbered name (see numbered_name), and nothing is replaced. A move
/// of a run that keeps a journal is recorded there before and after it. A
/// file open for writing elsewhere is not moved. `give_up` (may be empty)
/// is asked right before the rename, and by a copy right before the source
/// goes (see FileSystem::copy_file).
/// Returns 0 when the file was moved, 1 when it was not, or not completely
/// (the failure reported), move_given_up when `give_up` kept it (nothing
/// reported).
int move_file(Run& run, HeldDir& from, const std::string& name, HeldDir& to,
              const std::string& target_name, const CopyGiveUp& give_up = {});

/// move_file's result when the caller's last word kept the file.
inline constexpr int move_given_up = 2;

/// As above for the file path `source` and the file path `target`, for tools
/// and tests that move a file outside a run: their directories are held
/// from their first use (see hold_directory). A directory that cannot be
/// opened fails the move with the system's code.
int move_file(Run& run, const std::string& source, const std::string& target);

}  // namespace kelpie
