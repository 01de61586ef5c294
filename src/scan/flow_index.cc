#include "scan/flow_index.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/dir_search.h"
#include "scan/flow_file.h"

namespace kelpie {

FlowIndex::FlowIndex(FileSystem& fs, Clock& clock, std::unique_ptr<ChangeWatcher> watcher)
    : fs_(fs), clock_(clock), watcher_(std::move(watcher)) {}

bool FlowIndex::update(const std::vector<std::string>& dirs,
                       const std::vector<std::unique_ptr<DirHandle>>& handles) {
  paths_ = &dirs;
  handles_ = &handles;
  if (dirs_.size() != handles.size()) {
    dirs_.assign(handles.size(), KnownFlowDir{});
    watch_paths_.clear();
    for (const auto& handle : handles) watch_paths_.push_back(fs_.watch_path(*handle));
  } else if (watcher_) {
    take_events();
  }
  if (!update_all()) return false;
  if (!watch_lost_) return true;
  // A watch that cannot be added leaves changes unseen: from here on every
  // directory and file is checked by its status, starting from a full read.
  watch_lost_ = false;
  watcher_.reset();
  watches_.clear();
  mark_all_dirty();
  return update_all();
}

NameIndex& FlowIndex::renew_names() {
  names_ = NameIndex{};
  opened_ = 0;
  for (KnownFlowDir& dir : dirs_) {
    for (KnownFlowFile& file : dir.files) {
      file.ids.clear();
      file.opened = false;
    }
  }
  mark_all_dirty();
  return names_;
}

bool FlowIndex::update_all() {
  for (std::size_t i = 0; i < dirs_.size() && !watch_lost_; ++i) {
    KnownFlowDir& dir = dirs_[i];
    if (!watcher_ && !dir.dirty && !check_status(i)) return false;
    if (dir.dirty) {
      if (!refresh_directory(i)) return false;
      continue;
    }
    if (!watcher_) continue;
    // A flow file that was gone when it was to be opened is looked for again.
    for (KnownFlowFile& file : dir.files) {
      if (!file.opened && !read_file(i, file)) return false;
    }
  }
  return true;
}

void FlowIndex::take_events() {
  events_.clear();
  if (!watcher_->take_events(events_)) {
    mark_all_dirty();  // changes were lost
    return;
  }
  for (const WatchEvent& event : events_) {
    auto found = watches_.find(event.watch);
    if (found == watches_.end()) continue;  // a watch given up earlier
    const WatchTarget& target = found->second;
    // A watched directory that went (deleted, moved, unmounted) is watched
    // again from scratch with everything else.
    if (target.directory && event.gone) {
      mark_all_dirty();
      return;
    }
    for (std::size_t d : target.dirs) dirs_[d].dirty = true;
  }
}

void FlowIndex::mark_all_dirty() {
  for (KnownFlowDir& dir : dirs_) dir.dirty = true;
  if (!watcher_) return;
  for (const auto& entry : watches_) watcher_->unwatch(entry.first);
  watches_.clear();
}

bool FlowIndex::check_status(std::size_t index) {
  KnownFlowDir& dir = dirs_[index];
  FileStatus now;
  if (dir.recent || fs_.directory_status(*(*handles_)[index], now) != 0 ||
      !same_state(now, dir.status)) {
    dir.dirty = true;
    return true;
  }
  for (KnownFlowFile& file : dir.files) {
    if (file.opened && !file.recent && file_unchanged(index, file)) continue;
    forget(file);
    if (!read_file(index, file)) return false;
  }
  return true;
}

bool FlowIndex::refresh_directory(std::size_t index) {
  KnownFlowDir& dir = dirs_[index];
  DirHandle& handle = *(*handles_)[index];
  std::int64_t listed_at = clock_.wall_ns();
  if (watcher_) {
    if (!watch(index, std::string(), true)) return true;
  } else {
    if (fs_.directory_status(handle, dir.status) != 0) dir.status = FileStatus{};
    dir.recent = racy(dir.status, listed_at);
  }
  std::vector<KnownFlowFile> old = std::move(dir.files);
  dir.files.clear();
  DirSearch search(fs_);
  bool found = search.find_first_in(handle, "*.?lo", SearchFilter::normal);
  if (!found && search.error() != 0) return fail((*paths_)[index], error_text(search.error()));
  for (; found; found = search.find_next()) {
    dir.files.emplace_back();
    dir.files.back().name = search.entry().name;
  }
  std::unordered_map<std::string_view, KnownFlowFile*> previous;
  for (KnownFlowFile& file : old) previous.emplace(file.name, &file);
  for (KnownFlowFile& file : dir.files) {
    auto match = previous.find(file.name);
    KnownFlowFile* before = match == previous.end() ? nullptr : match->second;
    if (before != nullptr && !watcher_ && before->opened && !before->recent &&
        file_unchanged(index, *before)) {
      // Unchanged: its names move over as they are counted.
      file.status = before->status;
      file.ids = std::move(before->ids);
      file.opened = true;
      before->ids.clear();
      before->opened = false;
      continue;
    }
    if (before != nullptr) forget(*before);
    if (!read_file(index, file)) return false;
    if (watch_lost_) break;
  }
  for (KnownFlowFile& file : old) forget(file);
  dir.dirty = watch_lost_;
  return true;
}

bool FlowIndex::read_file(std::size_t index, KnownFlowFile& file) {
  DirHandle& handle = *(*handles_)[index];
  std::int64_t read_at = clock_.wall_ns();
  if (watcher_ && !watch(index, file.name, false)) return true;
  std::unique_ptr<FlowFileReader> reader;
  std::string why;
  std::string path = (*paths_)[index] + file.name;
  switch (open_flow_file(fs_, handle, file.name, reader, file.status, why)) {
    // Gone since the listing: sent and deleted, it queues nothing any more;
    // it is looked for again at the next update.
    case FlowOpen::gone: file.status = FileStatus{}; return true;
    case FlowOpen::failed: return fail(path, why);
    case FlowOpen::opened: break;
  }
  // The status is the opened file's, taken before its first byte is read.
  file.recent = racy(file.status, read_at);
  if (!names_.scan(*reader, file.ids)) return fail(path, reader->failure());
  file.opened = true;
  ++opened_;
  names_.count(file.ids, 1);
  return true;
}

bool FlowIndex::file_unchanged(std::size_t index, const KnownFlowFile& file) {
  FileStatus now;
  return fs_.status_at(*(*handles_)[index], file.name, now) == 0 && same_state(now, file.status);
}

bool FlowIndex::fail(const std::string& path, const std::string& reason) {
  failed_path_ = path;
  failed_reason_ = reason;
  return false;
}

void FlowIndex::forget(KnownFlowFile& file) {
  if (file.opened) {
    names_.count(file.ids, -1);
    --opened_;
  }
  file.ids.clear();
  file.opened = false;
}

bool FlowIndex::watch(std::size_t dir_index, const std::string& name, bool directory) {
  // Watched before it is read, so that a change during the read is seen. A
  // directory the watcher cannot name is not watched at all.
  const std::string& dir = watch_paths_[dir_index];
  int id = dir.empty()  ? -1
           : directory ? watcher_->watch_directory(dir)
                       : watcher_->watch_file(dir + name);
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
