// The program's own files: the configuration, the exception file, the log
// and the journal.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/held_dirs.h"
#include "platform/platform.h"

namespace kelpie {

/// Tells the program's own files from the others, by their identities.
class OwnFiles {
 public:
  /// The own files are the paths `paths` point to (an empty one is none);
  /// they are read at the first question, not now, so that the run may
  /// settle them first.
  OwnFiles(FileSystem& fs, std::vector<const std::string*> paths)
      : fs_(fs), paths_(std::move(paths)) {}
  OwnFiles(const OwnFiles&) = delete;
  OwnFiles& operator=(const OwnFiles&) = delete;

  /// Tells whether the entry `name` of the held directory `dir` is one of
  /// the program's own files (compared by device and inode, so a hard link
  /// or another spelling of the path counts too). The own files' identities
  /// are taken once, at the first call (the log exists by then: the run's
  /// start line made it); a file missing then is missing for the run, and a
  /// link is never one of them. `listed_inode` is the inode number the
  /// directory's listing gave for the entry (0: none): where that listing's
  /// numbers agree with the entries' status, an entry whose number is no own
  /// file's is not looked up at all. False when the entry cannot be
  /// examined.
  bool contains(HeldDir& dir, const std::string& name, std::uint64_t listed_inode = 0);

 private:
  const std::vector<FileStatus>& identities();

  FileSystem& fs_;
  std::vector<const std::string*> paths_;
  std::vector<FileStatus> identities_;
  bool known_ = false;
};

}  // namespace kelpie
