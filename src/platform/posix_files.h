// POSIX helpers that more than one platform operation
// needs (the terminal too), and the mover's rename and copy behind FileSystem's
// rename_no_replace and copy_no_replace.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace kelpie {

/// Writes all `size` bytes of `data` to `fd`. Returns false, with errno set,
/// when a write fails.
bool write_all(int fd, const char* data, std::size_t size);

/// FileSystem::rename_file on POSIX.
int posix_rename_file(const std::string& from, const std::string& to, const std::string& older);

/// Places where a test acts inside posix_copy_file.
struct CopyHooks {
  /// Runs once the copy's bytes are written and before the source is
  /// checked for changes (tests change the source there).
  std::function<void()> after_bytes;
  /// Runs before the source is deleted; a nonzero result fails the delete
  /// with that code.
  std::function<int()> before_delete;
};

/// FileSystem::copy_file on POSIX, with the places where tests act.
CopyOutcome posix_copy_file(const std::string& from, const std::string& to,
                            const std::string& older, const CopyHooks& hooks = {});

/// FileSystem::only_root_can_change on POSIX.
bool posix_only_root_can_change(const std::string& dir, ForeignPath& found);

}  // namespace kelpie
