// The file mover.
#pragma once

#include <string>

namespace kelpie {

struct Run;

/// Moves the file `source` to `target` (a full file path): renames it on the
/// same file system, else copies it and deletes the source. With overwrite
/// on, a file of the target's name in the target directory is replaced, and
/// only once the new file stands under the target name (never the source
/// itself, a file moved there earlier in the run, the program's own files or
/// a file in an inbound directory). A file open for writing elsewhere is not
/// moved. Returns 0 when the file was moved, 1 when it was not, or not
/// completely (the failure reported).
int move_file(Run& run, const std::string& source, const std::string& target);

}  // namespace kelpie
