// The program's own files: the configuration, the exception file, the log
// and the journal.
#pragma once

#include <string>

namespace kelpie {

struct Run;
struct HeldDir;

/// Tells whether the entry `name` of the held directory `dir` is one of the
/// program's own files (compared by device and inode, so a hard link or
/// another spelling of the path counts too). The own files' identities are
/// taken once, at the first call that finds the log in place; a link is
/// never one of them. False when the entry cannot be examined.
bool is_own_file(Run& run, HeldDir& dir, const std::string& name);

}  // namespace kelpie
