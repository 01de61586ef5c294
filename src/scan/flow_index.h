// The flow files of the outbound tree, kept between inbound files: which of
// the run's names each one holds, brought up to date before every look-up
// with what changed since the last one. Changes are learnt from the
// system's change watcher where there is one; otherwise, or once it fails,
// from each directory's and each file's status (identity, size and times).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/watcher.h"
#include "scan/name_index.h"

namespace kelpie {

/// One flow file as last read.
struct KnownFlowFile {
  std::string name;      ///< as the directory holds it
  FileStatus status;     ///< when the watcher is not used: the status it was read with
  bool recent = false;   ///< its times lay within the racy window when read: read it again
  bool opened = false;   ///< it could be opened
  std::vector<std::uint32_t> ids;  ///< the names it holds
};

/// One directory of the outbound tree as last listed.
struct KnownFlowDir {
  FileStatus status;     ///< when the watcher is not used: the status it was listed with
  bool recent = false;   ///< its times lay within the racy window when listed
  bool listed = false;   ///< its last listing succeeded
  bool dirty = true;     ///< list it and read its flow files again
  std::vector<KnownFlowFile> files;  ///< its flow files, in search order
};

/// The flow files of a fixed list of directories and the names they hold.
class FlowIndex {
 public:
  /// `watcher` may be null: changes are then found from file status.
  FlowIndex(FileSystem& fs, Clock& clock, std::unique_ptr<ChangeWatcher> watcher);

  /// The names to be asked about; add them all before the first update.
  NameIndex& names() { return names_; }

  /// Brings the index up to date with directories `dirs` (always the same
  /// list, each ending in '/'). Returns false when a flow file could not be
  /// read; `failed_path` then names it.
  bool update(const std::vector<std::string>& dirs);

  /// True when at least one flow file of the tree could be opened.
  bool any_opened() const { return opened_ > 0; }

  /// The directories as last listed, in the order of the list.
  const std::vector<KnownFlowDir>& dirs() const { return dirs_; }

  /// True while changes come from the change watcher.
  bool watching() const { return watcher_ != nullptr; }

  /// The flow file whose read failed last.
  const std::string& failed_path() const { return failed_path_; }

 private:
  struct WatchTarget {
    bool directory = false;
    std::vector<std::size_t> dirs;  // the directories that hold the watched file
  };

  bool update_all(const std::vector<std::string>& dirs);
  void take_events(const std::vector<std::string>& dirs);
  void mark_all_dirty();
  bool check_status(std::size_t index, const std::string& path);
  bool refresh_directory(std::size_t index, const std::string& path);
  bool read_file(std::size_t dir_index, const std::string& dir, KnownFlowFile& file);
  bool file_unchanged(const std::string& path, const KnownFlowFile& file);
  void forget(KnownFlowFile& file);
  bool recent(const FileStatus& status, std::int64_t read_at) const;
  bool watch(const std::string& path, bool directory, std::size_t dir_index);

  FileSystem& fs_;
  Clock& clock_;
  std::unique_ptr<ChangeWatcher> watcher_;
  bool watch_lost_ = false;  // a watch could not be added during this update
  NameIndex names_;
  std::vector<KnownFlowDir> dirs_;
  std::unordered_map<std::string, std::size_t> dir_positions_;
  std::unordered_map<int, WatchTarget> watches_;
  std::vector<WatchEvent> events_;
  long opened_ = 0;
  std::string failed_path_;
};

}  // namespace kelpie
