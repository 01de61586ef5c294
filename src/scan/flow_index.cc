#include "scan/flow_index.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/dir_search.h"

namespace kelpie {

namespace {

// A file whose times lie this close to the moment it was read (or later)
// may change again within the same tick of a coarse file-system clock
// without its status showing it: it counts as changed until read again
// later.
constexpr std::int64_t racy_window_ns = 2'000'000'000;

bool same_status(const FileStatus& a, const FileStatus& b) {
  return a.times_known && b.times_known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

}  // namespace

FlowIndex::FlowIndex(FileSystem& fs, Clock& clock, std::unique_ptr<ChangeWatcher> watcher)
    : fs_(fs), clock_(clock), watcher_(std::move(watcher)) {}

bool FlowIndex::update(const std::vector<std::string>& dirs) {
  if (dirs_.size() != dirs.size()) {
    dirs_.assign(dirs.size(), KnownFlowDir{});
    dir_positions_.clear();
    for (std::size_t i = 0; i < dirs.size(); ++i) dir_positions_.emplace(dirs[i], i);
  } else if (watcher_) {
    take_events(dirs);
  }
  if (!update_all(dirs)) return false;
  if (!watch_lost_) return true;
  // A watch that cannot be added leaves changes unseen: from here on every
  // directory and file is checked by its status, starting from a full read.
  watch_lost_ = false;
  watcher_.reset();
  watches_.clear();
  mark_all_dirty();
  return update_all(dirs);
}

bool FlowIndex::update_all(const std::vector<std::string>& dirs) {
  for (std::size_t i = 0; i < dirs.size() && !watch_lost_; ++i) {
    KnownFlowDir& dir = dirs_[i];
    if (!watcher_ && !dir.dirty && !check_status(i, dirs[i])) return false;
    if (dir.dirty) {
      if (!refresh_directory(i, dirs[i])) return false;
      continue;
    }
    if (!watcher_) continue;
    // A flow file that could not be opened may be readable now.
    for (KnownFlowFile& file : dir.files) {
      if (!file.opened && !read_file(i, dirs[i], file)) return false;
    }
  }
  return true;
}

void FlowIndex::take_events(const std::vector<std::string>& dirs) {
  events_.clear();
  if (!watcher_->take_events(events_)) {
    mark_all_dirty();  // changes were lost
    return;
  }
  for (const WatchEvent& event : events_) {
    auto found = watches_.find(event.watch);
    if (found == watches_.end()) continue;  // a watch given up earlier
    const WatchTarget& target = found->second;
    if (!target.directory) {
      for (std::size_t d : target.dirs) dirs_[d].dirty = true;
      continue;
    }
    std::size_t d = target.dirs.front();
    // A directory of the tree that went, or an entry that is itself one of
    // the tree's directories (replaced, renamed, a link pointed elsewhere):
    // the watches no longer cover the paths, so everything is read again.
    if (event.gone || (!event.name.empty() && dir_positions_.count(dirs[d] + event.name + "/") != 0)) {
      mark_all_dirty();
      return;
    }
    dirs_[d].dirty = true;
  }
}

void FlowIndex::mark_all_dirty() {
  for (KnownFlowDir& dir : dirs_) dir.dirty = true;
  if (!watcher_) return;
  for (const auto& entry : watches_) watcher_->unwatch(entry.first);
  watches_.clear();
}

bool FlowIndex::check_status(std::size_t index, const std::string& path) {
  KnownFlowDir& dir = dirs_[index];
  FileStatus now;
  if (dir.recent || !fs_.status(path, now) || !same_status(now, dir.status)) {
    dir.dirty = true;
    return true;
  }
  for (KnownFlowFile& file : dir.files) {
    if (file.opened && !file.recent && file_unchanged(path + file.name, file)) continue;
    forget(file);
    if (!read_file(index, path, file)) return false;
  }
  return true;
}

bool FlowIndex::refresh_directory(std::size_t index, const std::string& path) {
  KnownFlowDir& dir = dirs_[index];
  std::int64_t listed_at = clock_.wall_ns();
  if (watcher_) {
    if (!watch(path, true, index)) return true;
  } else {
    if (!fs_.status(path, dir.status)) dir.status = FileStatus{};
    dir.recent = recent(dir.status, listed_at);
  }
  std::vector<KnownFlowFile> old = std::move(dir.files);
  dir.files.clear();
  DirSearch search(fs_);
  for (bool found = search.find_first(path + "*.?lo", SearchFilter::normal); found;
       found = search.find_next()) {
    dir.files.emplace_back();
    dir.files.back().name = search.entry().name;
  }
  std::unordered_map<std::string_view, KnownFlowFile*> previous;
  for (KnownFlowFile& file : old) previous.emplace(file.name, &file);
  for (KnownFlowFile& file : dir.files) {
    auto match = previous.find(file.name);
    KnownFlowFile* before = match == previous.end() ? nullptr : match->second;
    if (before != nullptr && !watcher_ && before->opened && !before->recent &&
        file_unchanged(path + file.name, *before)) {
      // Unchanged: its names move over as they are counted.
      file.status = before->status;
      file.ids = std::move(before->ids);
      file.opened = true;
      before->ids.clear();
      before->opened = false;
      continue;
    }
    if (before != nullptr) forget(*before);
    if (!read_file(index, path, file)) return false;
    if (watch_lost_) break;
  }
  for (KnownFlowFile& file : old) forget(file);
  dir.dirty = watch_lost_;
  return true;
}

bool FlowIndex::read_file(std::size_t dir_index, const std::string& dir, KnownFlowFile& file) {
  std::string path = dir + file.name;
  std::int64_t read_at = clock_.wall_ns();
  if (watcher_) {
    if (!watch(path, false, dir_index)) return true;
  } else {
    if (!fs_.status(path, file.status)) file.status = FileStatus{};
    file.recent = recent(file.status, read_at);
  }
  std::unique_ptr<ByteReader> reader = fs_.open_read(path);
  if (!reader) return true;  // not opened: tried again at the next update
  if (!names_.scan(*reader, file.ids)) {
    failed_path_ = path;
    return false;
  }
  file.opened = true;
  ++opened_;
  names_.count(file.ids, 1);
  return true;
}

bool FlowIndex::file_unchanged(const std::string& path, const KnownFlowFile& file) {
  FileStatus now;
  return fs_.status(path, now) && same_status(now, file.status);
}

void FlowIndex::forget(KnownFlowFile& file) {
  if (file.opened) {
    names_.count(file.ids, -1);
    --opened_;
  }
  file.ids.clear();
  file.opened = false;
}

bool FlowIndex::recent(const FileStatus& status, std::int64_t read_at) const {
  std::int64_t edge = read_at - racy_window_ns;
  return status.modified_ns >= edge || status.changed_ns >= edge;
}

bool FlowIndex::watch(const std::string& path, bool directory, std::size_t dir_index) {
  // Watched before it is read, so that a change during the read is seen.
  int id = directory ? watcher_->watch_directory(path) : watcher_->watch_file(path);
  if (id < 0) {
    watch_lost_ = true;
    return false;
  }
  WatchTarget& target = watches_[id];
  target.directory = directory;
  if (std::find(target.dirs.begin(), target.dirs.end(), dir_index) == target.dirs.end()) {
    target.dirs.push_back(dir_index);
  }
  return true;
}

}  // namespace kelpie
