// The directory search: the one way the program lists a directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kelpie {

/// Which entries a search returns.
enum class SearchFilter {
  normal,           ///< ordinary files that are neither hidden nor system
  with_directories,  ///< the above, and directories that are not hidden
  /// Ordinary files and symbolic links, neither hidden nor system, each as
  /// the entry itself: a link is never followed, whatever it leads to.
  files_and_links,
  /// Ordinary files whatever their attributes, hidden and system ones too:
  /// a mailer reads a flow file however it is marked.
  flow_files,
  /// flow_files, and directories that are neither hidden nor system.
  flow_tree
};

/// One entry that a search returned, with its attributes.
struct FoundEntry {
  std::string name;  ///< the name as the directory holds it
  bool directory = false;
  /// The system's read-only attribute (never set on POSIX). Known for every
  /// entry of a `with_directories` or `flow_tree` search; a `normal` search gives it for an
  /// ordinary file only where the listing tells it (Windows).
  bool read_only = false;
  bool hidden = false;  ///< hidden (on POSIX: the name begins with '.'); only flow searches return such files
  bool system = false;  ///< neither an ordinary file nor a directory
  bool archive = false;  ///< the archive attribute (never set on POSIX)
  bool link = false;     ///< a symbolic link (only a `files_and_links` search says so)
  /// The listing did not tell what the entry is: it may be a symbolic link
  /// (or the file system does not say), so what its name leads to can
  /// change without the entry itself changing.
  bool maybe_link = false;
  /// The system's identity of what the name led to when it was looked up;
  /// known for every directory, 0 for an ordinary file that was not looked up.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  /// The inode number the listing gave for the entry itself, looked up or
  /// not; 0 where the listing gives none. On most file systems it equals the
  /// entry's own status inode, on some (a union mount) it need not.
  std::uint64_t listed_inode = 0;
};

/// Tells whether `name` matches the wildcard `pattern`: '*' any run of
/// characters, '?' exactly one, letters a to z compared without regard to
/// case. A pattern ending in ".*" also matches the name with no dot at all,
/// so "*.*" matches every name.
bool wildcard_match(std::string_view pattern, std::string_view name);

/// Orders names as the search returns them: a to z folded first, then bytes.
bool search_order_less(std::string_view a, std::string_view b);

/// A directory search in progress. Each user owns its own, so searches never
/// disturb one another. The pattern is a directory path, taken as written,
/// followed by a name pattern ("/fido/in/*.*"); the directory part is
/// everything up to and including the last separator.
class DirSearch {
 public:
  explicit DirSearch(FileSystem& fs) : fs_(&fs) {}

  /// Starts a new search, replacing any earlier one. Returns true and makes
  /// the first entry current when one matches; false when none does, or when
  /// the directory cannot be opened or listed whole (then error() tells why).
  bool find_first(std::string_view pattern, SearchFilter filter);

  /// As find_first, in the open directory `dir` with the name pattern
  /// `name_pattern` (no directory part).
  bool find_first_in(DirHandle& dir, std::string_view name_pattern, SearchFilter filter);

  /// After a find_first that returned false: ok when the directory was
  /// listed whole and no entry matched; else the errno value of what failed (the
  /// directory could not be opened or listed, or an entry the pattern admits
  /// could not be looked up for a reason other than its being gone). A
  /// failed search has no entries, not the part it got.
  Status error() const { return error_; }

  /// After a find_first that failed: true when the directory was listed
  /// whole and what failed was the look-up of an entry the pattern admits.
  bool entry_failed() const { return entry_failed_; }

  /// Moves to the next entry. Returns false when there is none.
  bool find_next();

  /// Every entry the search returns, in order.
  const std::vector<FoundEntry>& entries() const { return entries_; }

  /// The names that the pattern admits but that lead to neither an
  /// ordinary file nor a directory (a device, a FIFO, a socket, or a
  /// symbolic link to one), hidden ones left out but for a flow search: no
  /// filter returns them.
  const std::vector<std::string>& special_files() const { return special_; }

  /// The current entry; valid after a call that returned true.
  const FoundEntry& entry() const { return entries_[position_]; }

  /// Fills `status` for the current entry, looked up in the very directory
  /// that was listed (for find_first_in, the caller's `dir` must still be
  /// open). Returns ok, or the errno value (ENOENT when it is gone); the
  /// code -1 when there is no current entry.
  Status entry_status(FileStatus& status);

 private:
  // Ends a search that failed with `error` on an entry: no entries.
  // Returns false.
  bool fail(Status error);
  void release_listing();

  FileSystem* fs_;
  std::unique_ptr<DirHandle> opened_;  // the directory find_first opened
  DirHandle* listed_ = nullptr;        // the directory last listed
  std::vector<FoundEntry> entries_;
  std::vector<ListedEntry> listing_;  // kept to reuse its storage
  std::vector<std::string> special_;
  std::size_t position_ = 0;
  Status error_;
  bool entry_failed_ = false;
};

}  // namespace kelpie
