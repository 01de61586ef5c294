// The outbound directory tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/layout.h"
#include "config/settings.h"
#include "platform/dir_search.h"
#include "scan/outbound_list.h"
#include "witness/event.h"
#include "witness/reporter.h"

namespace kelpie {

/// Lists settings.outbound_dir, the zone directories beside it and every
/// directory below them, breadth first, into `list` (made anew), leaving
/// out the directories the settings tidy; tells `witnesses` of the walk and
/// of each directory added when `show` is set (a check walks the same tree
/// without drawing). A directory that cannot be opened or listed stops the
/// run through `reporter` (exit 1).
void build_outbound_list(FileSystem& fs, Clock& clock, const Settings& settings, Reporter& reporter,
                         Witnesses& witnesses, OutboundDirList& list, bool show = true);

/// True when `entry`, found in the listing of the directory `parent` of
/// `tree` (an index, or outbound_above), is a directory the tree takes in:
/// a directory that is not hidden (nor, where the system has them,
/// read-only or archived), not tidied, not in the tree already under
/// another path, and beside OUTBOUND only a zone directory.
bool joins_tree(const OutboundDirList& tree, int parent, const FoundEntry& entry);

/// How opening a directory of the tree ended.
enum class DirOpen { opened, gone, failed, refused };

/// Opens the directory `entry` that a listing of `parent` found. `gone`
/// when it went since (nothing can be queued in it then); `failed`, with
/// `why`, when it cannot be opened or what opens is not the directory the
/// listing saw (replaced, by a symbolic link for instance, in between);
/// `refused`, with `why`, when it is reached through a symbolic link owned
/// by neither root nor the run's user (see note_unread).
/// `status`, when given, receives the opened directory's status.
DirOpen open_found(FileSystem& fs, DirHandle& parent, const FoundEntry& entry,
                   std::unique_ptr<DirHandle>& dir, std::string& why, FileStatus* status = nullptr);

/// Notes in `tree` that `path`, a link the run does not follow for `why`,
/// is not read (the first such link is kept); returns the log line that
/// tells it.
std::string note_unread(OutboundDirList& tree, const std::string& path, const std::string& why);

/// Reports the tree's `unread` line once, when there is one.
void tell_unread(Reporter& reporter, OutboundDirList& tree);

/// Why a symbolic link owned by the user id `owner` is not followed.
std::string untrusted_link(std::uint64_t owner);

/// Why an entry of another user's directory is not read by a run as root:
/// `owner`, that directory's owner, could not read it.
std::string withheld_entry(std::uint64_t owner);

/// The handle of `tree`'s directory `index` (or of the one above OUTBOUND).
DirHandle& tree_handle(OutboundDirList& tree, int index);

/// The path of `tree`'s directory `index` (or of the one above OUTBOUND).
const std::string& tree_path(const OutboundDirList& tree, int index);

/// Appends the directory `entry`, found in `parent` and opened as `dir`, to
/// `tree`. Returns its index.
std::size_t add_to_tree(OutboundDirList& tree, int parent, const FoundEntry& entry,
                        std::unique_ptr<DirHandle> dir);

}  // namespace kelpie
