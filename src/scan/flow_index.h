// The flow files of the outbound tree, kept between inbound files: which of
// the run's names each one holds, brought up to date before every look-up
// with what changed since the last one, the tree itself included. Changes
// are learnt from the system's change watcher where there is one;
// otherwise, or once it fails, from each directory's and each file's status
// (identity, size and times). A name that may be a symbolic link is looked
// at by its status at every look-up on both paths, since a link re-pointed
// elsewhere changes nothing that is watched (by status: at every pass).
// Nothing earlier serves a look-up because little time has passed since:
// only an empty queue of events read now, or statuses taken now, tell that
// nothing changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dir_search.h"
#include "platform/platform.h"
#include "platform/read_mark.h"
#include "platform/watcher.h"
#include "scan/name_index.h"
#include "scan/outbound_list.h"

namespace kelpie {

/// One flow file as last read.
struct KnownFlowFile {
  std::string name;      ///< as the directory holds it
  FileStatus status;     ///< the status of the file it was read from
  bool maybe_link = false;  ///< its name may be a symbolic link
  bool recent = false;   ///< its times lay within the racy window when read: read it again
  bool opened = false;   ///< it could be opened
  bool seen = false;     ///< it has been opened before
  /// It appeared or changed after the index first read the tree, or it was
  /// written within the racy window before it was read: its node's busy
  /// flag means it may be in the middle of being written.
  bool changed = false;
  std::vector<std::uint32_t> ids;  ///< the names it holds
  /// The file read, held for its status while its directory is unchanged
  /// (a name that leads to another file changes the directory); null when
  /// the system holds none, or its name may be a symbolic link.
  std::unique_ptr<HeldFile> held;
};

/// One directory of the outbound tree as last listed.
struct KnownFlowDir {
  /// Its watch, while the watcher is used; else the status it was listed with.
  ReadMark mark;
  bool dirty = true;     ///< list it and read its flow files again
  bool dropped = false;  ///< it left the tree: taken out of the list at the end of the update
  std::string watch_path;  ///< the path the watcher knows it by
  std::vector<KnownFlowFile> files;  ///< its flow files, in search order
};

/// The flow files of the outbound tree and the names they hold.
class FlowIndex {
 public:
  /// `watcher` may be null: changes are then found from file status.
  FlowIndex(FileSystem& fs, Clock& clock, std::unique_ptr<ChangeWatcher> watcher);

  /// The names to be asked about; add them all before the first update.
  NameIndex& names() { return names_; }

  /// Tells, before the first update, how many look-ups are to come (the
  /// files of the inbound in hand). A tree whose status costs less to
  /// compare at every one of them than the change watcher costs (its
  /// watches, and the system's wait to free them when the run ends) is
  /// compared by status instead. Not told, the tree is watched.
  void expect_look_ups(std::size_t count) { expected_look_ups_ = count; }

  /// Starts over with a new, empty set of names to be asked about, as for
  /// the next inbound directory: every flow file is read again at the next
  /// update. Returns the names, to be added to and sealed.
  NameIndex& renew_names();

  /// Brings the index and `tree` up to date, as walking the tree and
  /// reading every flow file again would: a directory that appeared in the
  /// tree is added with what lies below it, one that went is dropped, and
  /// the flow files of what changed are read again. `tree` is always the
  /// same list, which only this changes once built. Returns false when a
  /// directory cannot be opened or listed or a flow file that is there
  /// cannot be read: failed_path() and failed_reason() then tell which and
  /// why. Every call looks: with the watcher it reads the queue of events
  /// (a write that completed before the call has queued its event), by
  /// status it takes the status of every directory and flow file, so a
  /// change made before the call is always seen.
  bool update(OutboundDirList& tree);

  /// True when at least one flow file of the tree could be opened.
  bool any_opened() const { return opened_ > 0; }

  /// The directories as last listed, in the order of the tree's list.
  const std::vector<KnownFlowDir>& dirs() const { return dirs_; }

  /// True while changes come from the change watcher.
  bool watching() const { return watcher_ != nullptr; }

  /// The directory or flow file that could not be read.
  const std::string& failed_path() const { return failed_path_; }
  /// Why it could not be read.
  const std::string& failed_reason() const { return failed_reason_; }

 private:
  struct WatchTarget {
    bool directory = false;
    std::vector<int> dirs;  // the directories that hold the watched file (outbound_above too)
  };

  bool update_all();
  void take_events();
  void mark_all_dirty();
  bool settled() const;
  void check_links();
  bool check_status(std::size_t index);
  bool check_linked_files(std::size_t index);
  bool refresh_above();
  bool refresh_directory(std::size_t index);
  bool take_walk_listing(WalkListing& walked, DirHandle& handle, const KnownFlowDir& known,
                         std::vector<FoundEntry>& entries);
  void release_walk_listings();
  bool take_listing(int index, const std::vector<FoundEntry>& entries);
  void drop(std::size_t index);
  void compact();
  bool read_file(std::size_t index, KnownFlowFile& file);
  bool file_unchanged(std::size_t index, const KnownFlowFile& file);
  bool held_unchanged(std::size_t index, const KnownFlowFile& file);
  bool fail(const std::string& path, const std::string& reason);
  void forget(KnownFlowFile& file);
  KnownFlowDir& state(int index) { return index == outbound_above ? above_ : dirs_[static_cast<std::size_t>(index)]; }
  // `on_dir_device`: what is watched lies on its directory's file system.
  bool watch(int dir_index, const std::string& name, bool directory, bool on_dir_device = true);

  FileSystem& fs_;
  Clock& clock_;
  std::unique_ptr<ChangeWatcher> watcher_;
  bool watch_lost_ = false;  // a watch could not be added during this update
  std::size_t expected_look_ups_ = static_cast<std::size_t>(-1);  // not told: watched
  NameIndex names_;
  OutboundDirList* tree_ = nullptr;
  std::vector<KnownFlowDir> dirs_;
  KnownFlowDir above_;  // the directory above OUTBOUND: its zone directories only
  std::unordered_map<int, WatchTarget> watches_;
  std::vector<WatchEvent> events_;
  long opened_ = 0;
  bool tree_read_ = false;  // the whole tree has been read once
  bool settled_ = false;    // watched, and only an event can change the index (see settled())
  std::string failed_path_;
  std::string failed_reason_;
};

}  // namespace kelpie
