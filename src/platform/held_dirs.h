// The directories a run acts in, each opened once and held: every listing,
// look-up, rename, copy and delete in one goes through its handle.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace kelpie {

/// A directory the run acts in (an inbound, the move or a sub-move
/// directory), opened once: every listing, look-up, rename, copy and delete
/// in it goes through `handle`, so a path renamed or replaced by a link
/// afterwards cannot send the run anywhere else.
struct HeldDir {
  std::string path;  ///< as configured, ending in a separator: for messages and keys
  std::unique_ptr<DirHandle> handle;
  FileStatus status;  ///< the directory's own status when it was opened (its identity)
  /// Whether its listing's inode numbers agree with its entries' status
  /// (one entry looked up tells): -1 not yet known, 0 no, 1 yes.
  int listing_inodes_agree = -1;
};

/// The directories a run holds, by their configured paths.
class HeldDirs {
 public:
  explicit HeldDirs(FileSystem& fs) : fs_(fs) {}
  HeldDirs(const HeldDirs&) = delete;
  HeldDirs& operator=(const HeldDirs&) = delete;

  /// The directory `path` as the run holds it; when none is held yet it is
  /// opened now and held from then on. Run as root it is opened part by
  /// part through directories only root can change (see
  /// FileSystem::open_directory_trusted), so that what was checked is what
  /// the run holds. Returns null, with `error` set to the system's error
  /// code, when it cannot be opened; `found` (when given) then tells of a
  /// path that another user can change.
  HeldDir* hold(const std::string& path, Status& error, ForeignPath* found = nullptr);

  /// The directory `path` as the run holds it, or null when it holds none.
  HeldDir* held(const std::string& path);

 private:
  FileSystem& fs_;
  std::map<std::string, HeldDir> dirs_;
};

}  // namespace kelpie
