// POSIX helpers that more than one platform operation needs (the terminal
// too), and the mover's rename and copy behind FileSystem's rename_file and
// copy_file. Directories are given as open descriptors, names as single
// entries of them.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "platform/platform.h"

namespace kelpie {

/// Writes all `size` bytes of `data` to `fd`. Returns false, with errno set,
/// when a write fails.
bool write_all(int fd, const char* data, std::size_t size);

/// The descriptor of the directory `dir`, which the POSIX file system opened.
int descriptor_of(DirHandle& dir);

/// FileSystem::rename_file on POSIX, in the directories open as `from_dir`
/// and `to_dir`.
int posix_rename_file(int from_dir, const std::string& from, int to_dir, const std::string& to,
                      const std::string& older);

/// Places where a test acts inside posix_copy_file.
struct CopyHooks {
  /// Runs once the copy's bytes are written and before the source is
  /// checked for changes (tests change the source there).
  std::function<void()> after_bytes;
  /// Runs before the source is deleted; a nonzero result fails the delete
  /// with that code.
  std::function<int()> before_delete;
  /// The caller's own last word, as FileSystem::copy_file's `give_up`.
  CopyGiveUp give_up;
};

/// FileSystem::copy_file on POSIX, with the places where tests act (and
/// the caller's give_up among them).
CopyOutcome posix_copy_file(int from_dir, const std::string& from, int to_dir,
                            const std::string& to, const std::string& older,
                            const CopyHooks& hooks = {});

/// FileSystem::remove_stale_copy on POSIX.
int posix_remove_stale_copy(int dir, const std::string& name);

/// The directories that earlier checks of one file system found root's
/// alone, by their path with no link in it: true where no other user may
/// write it, false for a sticky one that others may (it passes only on the
/// way). Once a directory and every one above it passed, no user but root
/// can change what its path leads to, so a later check takes it as known.
using RootOnlyDirs = std::map<std::string, bool>;

/// FileSystem::only_root_can_change on POSIX; `known` is kept by the caller
/// from one check to the next.
bool posix_only_root_can_change(const std::string& dir, ForeignPath& found, RootOnlyDirs& known);

}  // namespace kelpie
