// How a directory read earlier is known to be unchanged since: the change
// watcher's watch on it, where it is watched (every change the watcher
// reports then marks it to be read again), or else its status as it was
// read, compared with its status now. The flow-file index and the names of
// the move directories both keep one for each directory they read.
#pragma once

#include <cstdint>

#include "platform/errors.h"
#include "platform/file_system.h"

namespace kelpie {

/// What a directory was read with.
struct ReadMark {
  /// The change watcher's watch on the directory, or -1 where it is not
  /// watched and its status tells.
  int watch = -1;
  /// Not watched: its status when it was read (empty when that could not
  /// be taken: every comparison then says "changed").
  FileStatus status;
  /// That status lay within the racy window of the reading: it cannot show
  /// a later change, and the directory counts as changed until read again.
  bool recent = false;

  /// True while the change watcher watches the directory.
  bool watched() const { return watch >= 0; }

  /// Takes the status of `dir`, as it is right before it is read at
  /// `read_at` (ns since 1970), to compare with later. Returns the status of
  /// the call; on a failure the status kept is empty.
  Status take_status(FileSystem& fs, DirHandle& dir, std::int64_t read_at);

  /// Keeps `now`, the directory's status after a change this process made
  /// itself and has taken into what it read, as the status read.
  void keep(const FileStatus& now) {
    status = now;
    recent = false;
  }

  /// True when nothing changed since the reading: watched, or its status
  /// `now` is the one read (identity, size and times), outside the racy
  /// window.
  bool unchanged(const FileStatus& now) const { return watched() || (!recent && same_state(now, status)); }

  /// As unchanged, with the status of `dir` taken now in place
  /// (FileSystem::directory_status_in_place) where it is not watched; a
  /// status that cannot be taken says "changed".
  bool unchanged_in_place(FileSystem& fs, DirHandle& dir) const;
};

}  // namespace kelpie
