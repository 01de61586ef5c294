// POSIX helpers that more than one platform operation
// needs (the terminal too), and the mover's rename and copy behind FileSystem's
// rename_no_replace and copy_no_replace.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kelpie {

/// Writes all `size` bytes of `data` to `fd`. Returns false, with errno set,
/// when a write fails.
bool write_all(int fd, const char* data, std::size_t size);

/// Tells whether the directory of `path` holds an entry whose name equals
/// the last component of `path` with a to z folded. False when the directory
/// cannot be read.
bool name_taken_folded(const std::string& path);

/// Renames `from` to `to`, never replacing an entry of the name `to` in any
/// case. Returns 0, or the errno value (EEXIST when the name is taken, EXDEV
/// across file systems).
int posix_rename_no_replace(const std::string& from, const std::string& to);

/// Copies the regular file `from` to `to` as FileSystem::copy_no_replace
/// says: the copy gets the name `to` only when it is complete, durable and
/// the source did not change meanwhile. `after_bytes`, when set, runs once the
/// bytes are written and before the source is checked (tests change the
/// source there). Returns 0, or the errno value (EBUSY: the source changed).
int posix_copy_no_replace(const std::string& from, const std::string& to,
                          const std::function<void()>& after_bytes = {});

}  // namespace kelpie
