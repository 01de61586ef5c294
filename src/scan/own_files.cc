#include "scan/own_files.h"

#include <algorithm>

namespace kelpie {

// Taken at the first call: the inbound scan asks for every file, and a
// missing exception file must not cost a failed look-up each time.
const std::vector<FileStatus>& OwnFiles::identities() {
  if (known_) return identities_;
  identities_.clear();
  for (const std::string* own : paths_) {
    FileStatus status;
    if (!own->empty() && fs_.status(*own, status).ok()) identities_.push_back(status);
  }
  known_ = true;
  return identities_;
}

bool OwnFiles::contains(HeldDir& dir, const std::string& name, std::uint64_t listed_inode) {
  const std::vector<FileStatus>& own = identities();
  if (own.empty()) return false;
  // A listing whose numbers are known to agree answers for most entries: a
  // number that is no own file's inode is no own file. The device is
  // compared below, for the entries that pass.
  if (listed_inode != 0 && dir.listing_inodes_agree == 1 &&
      std::none_of(own.begin(), own.end(), [&](const FileStatus& f) { return f.inode == listed_inode; })) {
    return false;
  }
  FileStatus status;
  if (!fs_.entry_status_at(*dir.handle, name, status).ok()) return false;
  // The first entry looked up tells whether this directory's listing can be
  // trusted with its numbers (a union mount may number its entries apart
  // from their status); where it cannot, every entry is looked up.
  if (listed_inode != 0 && dir.listing_inodes_agree == -1) {
    dir.listing_inodes_agree = status.inode == listed_inode ? 1 : 0;
  }
  if (status.link) return false;
  return std::any_of(own.begin(), own.end(), [&](const FileStatus& f) { return same_file(f, status); });
}

}  // namespace kelpie
