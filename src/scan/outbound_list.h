// The directories of the outbound tree, as the run holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dir_search.h"
#include "platform/platform.h"

namespace kelpie {

/// A directory's identity on the system (device, inode), so that one
/// reached again through a symbolic link is recognised.
using DirIdentity = std::pair<std::uint64_t, std::uint64_t>;

/// How a directory of the outbound tree was reached.
struct OutboundPlace {
  /// The directory whose entry it is: an index into the list, or
  /// `outbound_above` for a zone directory beside OUTBOUND, or -1 for
  /// OUTBOUND itself.
  int parent = -1;
  std::string name;           ///< its name in the parent
  bool through_link = false;  ///< the name may be a symbolic link: checked at every look-up
  DirIdentity identity;
};

/// `OutboundPlace::parent` of a zone directory.
inline constexpr int outbound_above = -2;

/// A directory's listing as the walk took it, kept for the flow-file index's
/// first reading of the tree, so that at start each directory is listed once.
struct WalkListing {
  bool kept = false;  ///< a whole listing is held
  /// The wall clock (ns since 1970) before `status` was taken.
  std::int64_t taken_at = 0;
  /// The directory's status, taken through its handle before it was listed:
  /// a change since shows in its status now, unless it lay within the racy
  /// window of `taken_at`.
  FileStatus status;
  /// Its directories and flow files, in search order.
  std::vector<FoundEntry> entries;
};

/// The outbound directory (entry 0), the zone directories beside it, and
/// every directory below them, breadth first; each entry ends in '/'. Kept
/// whole during the run: a directory that appears is added, one that goes is
/// dropped.
struct OutboundDirList {
  /// Each directory's path as the walk reached it, for the display and the
  /// messages.
  std::vector<std::string> dirs;
  /// Each directory held open, at the same index as its path: its flow files
  /// are listed and read through it, so a path of any length works and a
  /// directory replaced after the walk cannot send the search elsewhere.
  std::vector<std::unique_ptr<DirHandle>> handles;
  /// How each was reached, at the same index.
  std::vector<OutboundPlace> places;
  /// The identities of the directories in the list.
  std::set<DirIdentity> present;
  /// The inbound, move and sub-move directories: never part of the tree.
  std::set<DirIdentity> tidied;
  /// The directory that holds OUTBOUND, open, where zone directories
  /// (OUTBOUND's name, a dot, three hexadecimal digits) are looked for
  /// beside it; null when it cannot be opened.
  std::unique_ptr<DirHandle> above;
  std::string above_path;  ///< its path, ending in '/'
  std::string zone_base;   ///< OUTBOUND's own name
  /// The flow files the walk saw (by name), for the flow-file index to
  /// weigh what watching the tree costs against what it saves.
  std::size_t flow_files = 0;
  /// The walk's listings, at the index of their directory, and that of the
  /// directory above OUTBOUND: each is used, or released, by the flow-file
  /// index's first reading.
  std::vector<WalkListing> listings;
  WalkListing above_listing;
  /// The first symbolic link of the tree (a directory or a flow file) that
  /// the run does not follow, being neither root's nor the run's user's,
  /// and why, as a log line tells it; empty when there is none. What it
  /// leads to may name any file, so while it is set no file that no flow
  /// file names is moved: each stays, and says so.
  std::string unread;
  /// `unread` tells of an entry (no link) of another user's directory that
  /// a run as root does not read, as that user could not read it.
  bool unread_withheld = false;
  bool unread_told = false;  ///< the log tells `unread` (see tell_unread)
  /// Index of the last entry (0 when the outbound directory has no
  /// subdirectory, -1 before the list is built).
  int outbound_last() const { return static_cast<int>(dirs.size()) - 1; }
};

}  // namespace kelpie
