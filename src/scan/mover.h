// The file mover.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/settings.h"
#include "platform/held_dirs.h"
#include "platform/platform.h"
#include "platform/watcher.h"
#include "scan/own_files.h"
#include "scan/scan_state.h"
#include "scan/target_names.h"
#include "witness/event.h"
#include "witness/reporter.h"

namespace kelpie {

/// How a move ended, as the witnesses were told (see MoveEnded).
struct MoveOutcome {
  MoveResult result = MoveResult::failed;
  std::uint64_t replaced_size = 0;  ///< for replaced
  /// For kept_as: the numbered name the file took; for described and
  /// tic_unknown: the .tic (and why it cannot be read).
  std::string kept_name;
};

/// move_file's code for an outcome: 0 moved, 1 not moved (or not
/// completely), move_given_up when the caller's last word kept the file.
int move_code(const MoveOutcome& outcome);

/// move_code's value when the caller's last word kept the file.
inline constexpr int move_given_up = 2;

/// Moves files out of the directories the run holds, telling the witnesses
/// of every move (MoveBegins, MoveFailed, MoveEnded) and reporting what a
/// move met on the way. What the run keeps of its moves (`targets`) spans
/// the run; the names of a target directory are listed at its first move
/// there, watched by `watcher` when it is given (taken at the first move).
class Mover {
 public:
  Mover(FileSystem& fs, Clock& clock, const Settings& settings, HeldDirs& held, OwnFiles& own_files,
        Reporter& reporter, Witnesses& witnesses, MoveTargets& targets,
        std::unique_ptr<ChangeWatcher>& watcher)
      : fs_(fs),
        clock_(clock),
        settings_(settings),
        held_(held),
        own_files_(own_files),
        reporter_(reporter),
        witnesses_(witnesses),
        targets_(targets),
        watcher_(watcher) {}

  /// Moves the entry `name` of the held directory `from` to `target_name` in
  /// the held directory `to`: renames it on the same file system, else
  /// copies it and deletes the source. Nothing but those two directories is
  /// touched, whatever their paths lead to by now. A source that is no
  /// regular file at that moment (a symbolic link, a directory, a FIFO, a
  /// device) is never followed or copied: it stays, and its failed move is
  /// reported with the system's code. With overwrite on, a file of the
  /// target's name in the target directory is replaced, and only once the
  /// new file stands under the target name (never the source itself, a file
  /// moved there earlier in the run, the program's own files or a file in an
  /// inbound directory). With keep_both on, a target name taken in any case
  /// gives way to the first free numbered name (see numbered_name), and
  /// nothing is replaced. A file open for writing elsewhere is not moved.
  /// `give_up` (may be empty) is asked right before the rename, and by a
  /// copy right before the source goes (see FileSystem::copy_file).
  /// Returns the outcome told in MoveEnded: queued when `give_up` kept it
  /// (nothing reported), failed when it was not moved, or not completely
  /// (the failure reported).
  MoveOutcome move(HeldDir& from, const std::string& name, HeldDir& to,
                   const std::string& target_name, const CopyGiveUp& give_up = {});

  /// As above for the file path `source` and the file path `target`, for
  /// tools and tests that move a file outside a run: their directories are
  /// held from their first use. A directory that cannot be opened fails the
  /// move with the system's code (no MoveEnded is told then).
  MoveOutcome move(const std::string& source, const std::string& target);

  /// The names in the directories files are moved to, each listed at the
  /// first move there and kept up to date for the rest of the run.
  TargetNames& target_names();

 private:
  int move_or_copy(HeldDir& from, const std::string& name, HeldDir& to, std::string& target_name,
                   std::string& older, std::uint64_t& older_size, const CopyGiveUp& give_up);
  int rename_or_copy(HeldDir& from, const std::string& name, HeldDir& to,
                     const std::string& target_name, const std::string& older, bool rename,
                     const CopyGiveUp& give_up);
  int copy_then_delete(HeldDir& from, const std::string& name, HeldDir& to,
                       const std::string& target_name, const std::string& older,
                       const CopyGiveUp& give_up);
  Status keep_both(HeldDir& to, std::string& target_name, TargetLookup& found);
  std::string older_target(HeldDir& from, const std::string& name, HeldDir& to,
                           const std::string& existing);
  bool same_entry(HeldDir& dir_a, const std::string& a, HeldDir& dir_b, const std::string& b);
  bool in_inbound(const HeldDir& dir);
  int refuse(const char* call, Status status);

  FileSystem& fs_;
  Clock& clock_;
  const Settings& settings_;
  HeldDirs& held_;
  OwnFiles& own_files_;
  Reporter& reporter_;
  Witnesses& witnesses_;
  MoveTargets& targets_;
  std::unique_ptr<ChangeWatcher>& watcher_;
};

}  // namespace kelpie
