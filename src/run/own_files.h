// The program's own files: the configuration, the exception file and the log.
#pragma once

#include <string>

namespace kelpie {

struct Run;

/// Tells whether `path` is one of the program's own files as they stand
/// now (compared by device and inode, so a hard link or another spelling of
/// the path counts too). False when `path` cannot be examined.
bool is_own_file(Run& run, const std::string& path);

}  // namespace kelpie
