// The program's own files: the configuration, the exception file, the log
// and the journal.
#pragma once

#include <cstdint>
#include <string>

namespace kelpie {

struct Run;
struct HeldDir;

/// Tells whether the entry `name` of the held directory `dir` is one of the
/// program's own files (compared by device and inode, so a hard link or
/// another spelling of the path counts too). The own files' identities are
/// taken once, at the first call (the log exists by then: the run's start
/// line made it); a file missing then is missing for the run, and a link is
/// never one of them. `listed_inode` is the inode number the directory's
/// listing gave for the entry (0: none): where that listing's numbers agree
/// with the entries' status, an entry whose number is no own file's is not
/// looked up at all. False when the entry cannot be examined.
bool is_own_file(Run& run, HeldDir& dir, const std::string& name, std::uint64_t listed_inode = 0);

}  // namespace kelpie
