// The file mover.
#pragma once

#include <string>

namespace kelpie {

struct Run;

/// Moves the file `source` to `target` (a full file path): renames it on the
/// same file system, else copies it and deletes the source. With overwrite
/// on, a file of the target's name is deleted first. Returns 0 when the file
/// was moved, 1 when it was not, or not completely (the failure reported).
int move_file(Run& run, const std::string& source, const std::string& target);

}  // namespace kelpie
