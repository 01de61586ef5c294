#include "scan/flow_index.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/dir_search.h"
#include "scan/flow_file.h"
#include "scan/outbound.h"

namespace kelpie {

namespace {

// Below this many status look-ups for the whole run (directories and flow
// files of the tree, times the look-ups to come), the tree is compared by
// status rather than watched. A look-up of a file's status costs about
// 1.5 us on the machine it was measured on; an inotify instance that held
// watches costs 5 to 15 ms when the process ends (the kernel waits for a
// grace period to free them, with no CPU) and about 4 us a watch to set
// up: comparing 8,000 statuses costs what one watched run costs beyond it.
constexpr std::size_t watching_pays_from = 8000;

}  // namespace

FlowIndex::FlowIndex(FileSystem& fs, Clock& clock, std::unique_ptr<ChangeWatcher> watcher)
    : fs_(fs), clock_(clock), watcher_(std::move(watcher)) {}

bool FlowIndex::update(OutboundDirList& tree) {
  if (tree_ != &tree || dirs_.size() != tree.dirs.size()) {
    // The first update: the whole tree is read.
    tree_ = &tree;
    std::size_t watched = tree.dirs.size() + tree.flow_files + (tree.above ? 1 : 0);
    if (watcher_ && watched * std::min(expected_look_ups_, watching_pays_from) < watching_pays_from) {
      watcher_.reset();
    }
    mark_all_dirty();
    dirs_.clear();
    dirs_.resize(tree.dirs.size());
    for (std::size_t i = 0; i < dirs_.size(); ++i) dirs_[i].watch_path = fs_.watch_path(*tree.handles[i]);
    above_ = KnownFlowDir{};
    if (tree.above) above_.watch_path = fs_.watch_path(*tree.above);
  } else if (watcher_) {
    take_events();
    // Nothing reported, and nothing that only a look can tell: up to date.
    if (settled_ && events_.empty()) return true;
  }
  settled_ = false;
  bool read = update_all();
  release_walk_listings();
  compact();
  if (!read) return false;
  if (!watch_lost_) {
    settled_ = watcher_ && settled();
    return tree_read_ = true;
  }
  // A watch that cannot be added leaves changes unseen: from here on every
  // directory and file is checked by its status, starting from a full read.
  watch_lost_ = false;
  watcher_.reset();
  watches_.clear();
  mark_all_dirty();
  read = update_all();
  compact();
  tree_read_ = tree_read_ || read;
  return read;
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
  check_links();
  if (!refresh_above()) return false;
  // Directories added on the way are appended to the list, and read in
  // this same pass.
  for (std::size_t i = 0; i < dirs_.size() && !watch_lost_; ++i) {
    if (dirs_[i].dropped) continue;
    if (!dirs_[i].dirty && !dirs_[i].mark.watched() && !check_status(i)) return false;
    if (dirs_[i].dirty) {
      if (!refresh_directory(i)) return false;
      continue;
    }
    if (!watcher_) continue;  // check_status looked at every flow file
    if (!check_linked_files(i)) return false;
    // A flow file that was gone when it was to be opened is looked for again.
    for (KnownFlowFile& file : dirs_[i].files) {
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
    for (int d : target.dirs) {
      if (d == outbound_above) {
        // Beside OUTBOUND only zone directories count; the directory itself
        // gone means everything is looked at again.
        if (event.gone) {
          mark_all_dirty();
          return;
        }
        if (event.name.empty() || is_zone_name(event.name, tree_->zone_base)) above_.dirty = true;
        continue;
      }
      dirs_[static_cast<std::size_t>(d)].dirty = true;
      // A directory that went (deleted, moved, unmounted): its parent's
      // listing tells whether it is still in the tree.
      if (target.directory && event.gone) {
        int parent = tree_->places[static_cast<std::size_t>(d)].parent;
        if (parent == -1) {
          mark_all_dirty();
          return;
        }
        state(parent).dirty = true;
      }
    }
    if (target.directory && event.gone) watches_.erase(found);
  }
}

// True when, watched, nothing but an event can change what the index holds:
// no directory is to be listed, no name may be a symbolic link (a link
// re-pointed changes nothing watched), and no flow file is to be looked for
// again.
bool FlowIndex::settled() const {
  if (above_.dirty) return false;
  for (std::size_t i = 0; i < dirs_.size(); ++i) {
    if (dirs_[i].dirty || tree_->places[i].through_link) return false;
    for (const KnownFlowFile& file : dirs_[i].files) {
      if (file.maybe_link || !file.opened) return false;
    }
  }
  return true;
}

void FlowIndex::mark_all_dirty() {
  settled_ = false;
  for (KnownFlowDir& dir : dirs_) {
    dir.dirty = true;
    dir.mark.watch = -1;
  }
  above_.dirty = true;
  above_.mark.watch = -1;
  if (!watcher_) return;
  for (const auto& entry : watches_) watcher_->unwatch(entry.first);
  watches_.clear();
}

// A directory reached through a symbolic link is the link's target only as
// long as the link says so: when its name leads elsewhere now, the
// directory that holds the name is listed again.
void FlowIndex::check_links() {
  OutboundDirList& tree = *tree_;
  for (std::size_t i = 0; i < dirs_.size(); ++i) {
    const OutboundPlace& place = tree.places[i];
    if (dirs_[i].dropped || !place.through_link || place.parent == -1) continue;
    FileStatus now;
    if (!fs_.status_at(tree_handle(tree, place.parent), place.name, now).ok() || !now.directory ||
        DirIdentity{now.device, now.inode} != place.identity) {
      state(place.parent).dirty = true;
    }
  }
}

bool FlowIndex::check_status(std::size_t index) {
  KnownFlowDir& dir = dirs_[index];
  if (!dir.mark.unchanged_in_place(fs_, *tree_->handles[index])) {
    dir.dirty = true;
    return true;
  }
  for (KnownFlowFile& file : dir.files) {
    if (file.opened && !file.recent && held_unchanged(index, file)) continue;
    forget(file);
    if (!read_file(index, file)) return false;
  }
  return true;
}

// The watcher follows a file, not its name: a flow file whose name may be a
// symbolic link is read again when the name leads to another file now.
bool FlowIndex::check_linked_files(std::size_t index) {
  for (KnownFlowFile& file : dirs_[index].files) {
    if (!file.maybe_link || !file.opened) continue;
    FileStatus now;
    if (fs_.status_at(*tree_->handles[index], file.name, now).ok() && same_file(now, file.status)) {
      continue;
    }
    forget(file);
    if (!read_file(index, file)) return false;
  }
  return true;
}

bool FlowIndex::refresh_above() {
  OutboundDirList& tree = *tree_;
  if (!tree.above) return true;
  if (!above_.dirty && !above_.mark.unchanged_in_place(fs_, *tree.above)) above_.dirty = true;
  if (!above_.dirty) return true;
  std::int64_t listed_at = clock_.wall_ns();
  if (watcher_) {
    if (!watch(outbound_above, std::string(), true)) return true;
  } else {
    static_cast<void>(above_.mark.take_status(fs_, *tree.above, listed_at));
  }
  std::vector<FoundEntry> walked;
  if (take_walk_listing(tree.above_listing, *tree.above, above_, walked) &&
      take_listing(outbound_above, walked)) {
    above_.dirty = false;
    return true;
  }
  // Only names that may be zone directories are looked at: anything else
  // beside OUTBOUND (a link to where this user may not look) is no concern.
  DirSearch search(fs_);
  if (!search.find_first_in(*tree.above, tree.zone_base + ".???", SearchFilter::with_directories) &&
      !search.error().ok()) {
    return fail(tree.above_path, search.error().text());
  }
  if (!take_listing(outbound_above, search.entries())) return false;
  above_.dirty = false;
  return true;
}

bool FlowIndex::refresh_directory(std::size_t index) {
  DirHandle& handle = *tree_->handles[index];
  std::int64_t listed_at = clock_.wall_ns();
  if (watcher_) {
    if (!watch(static_cast<int>(index), std::string(), true)) return true;
  } else {
    static_cast<void>(dirs_[index].mark.take_status(fs_, handle, listed_at));
  }
  // One listing gives the directories below and the flow files: at the
  // first reading the walk's, while the directory is as the walk found it.
  // A directory below it that is no longer the one the walk opened (a file
  // system mounted on it since) has the directory listed again.
  std::vector<FoundEntry> walked;
  bool from_walk = index < tree_->listings.size() &&
                   take_walk_listing(tree_->listings[index], handle, dirs_[index], walked) &&
                   take_listing(static_cast<int>(index), walked);
  DirSearch search(fs_);
  if (!from_walk) {
    bool found = search.find_first_in(handle, "*.*", SearchFilter::flow_tree);
    if (!found && !search.error().ok()) return fail(tree_->dirs[index], search.error().text());
    std::string special;
    std::string why = special_flow_file(search, special);
    if (!why.empty()) return fail(tree_->dirs[index] + special, why);
    if (!take_listing(static_cast<int>(index), search.entries())) return false;
  }
  KnownFlowDir& dir = dirs_[index];  // after take_listing, which may add directories
  std::vector<KnownFlowFile> old = std::move(dir.files);
  dir.files.clear();
  for (const FoundEntry& entry : from_walk ? walked : search.entries()) {
    if (entry.directory || !wildcard_match(flow_file_pattern, entry.name)) continue;
    dir.files.emplace_back();
    dir.files.back().name = entry.name;
    dir.files.back().maybe_link = entry.maybe_link;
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
      file.held = std::move(before->held);
      file.opened = true;
      before->ids.clear();
      before->opened = false;
      continue;
    }
    if (before != nullptr) {
      forget(*before);
      // What it was, for telling whether it changed.
      file.status = before->status;
      file.seen = before->seen;
      file.changed = before->changed;
    }
    if (!read_file(index, file)) return false;
    if (watch_lost_) break;
  }
  for (KnownFlowFile& file : old) forget(file);
  dir.dirty = watch_lost_;
  return true;
}

// Takes the walk's listing `walked` of a directory into `entries` when the
// directory is as the walk found it: its status now (`known`'s, taken just
// now by status; when watched, taken here after its watch was set, so that
// a change from then on is reported) is the one taken before the walk's
// listing, outside the racy window. Releases the walk's listing either way.
bool FlowIndex::take_walk_listing(WalkListing& walked, DirHandle& handle, const KnownFlowDir& known,
                                  std::vector<FoundEntry>& entries) {
  WalkListing taken = std::move(walked);
  walked = WalkListing{};
  if (!taken.kept || racy(taken.status, taken.taken_at)) return false;
  FileStatus now = known.mark.status;
  if (known.mark.watched() && !fs_.directory_status(handle, now).ok()) return false;
  if (!same_state(now, taken.status)) return false;
  entries = std::move(taken.entries);
  return true;
}

// The walk's listings that the first reading did not take.
void FlowIndex::release_walk_listings() {
  std::vector<WalkListing>().swap(tree_->listings);
  tree_->above_listing = WalkListing{};
}

// Brings the directories below `index` (or the zone directories, for
// outbound_above) in line with its listing `entries`, as a new walk would
// find them: one that is gone, or whose name leads to another directory
// now, leaves the tree with everything below it; one that is new joins it,
// to be listed and read in this same update.
bool FlowIndex::take_listing(int index, const std::vector<FoundEntry>& entries) {
  OutboundDirList& tree = *tree_;
  std::unordered_map<std::string_view, const FoundEntry*> by_name;
  for (const FoundEntry& entry : entries) {
    if (entry.directory) by_name.emplace(entry.name, &entry);
  }
  std::set<std::string_view> kept;
  for (std::size_t c = 0; c < dirs_.size(); ++c) {
    if (dirs_[c].dropped || tree.places[c].parent != index) continue;
    auto found = by_name.find(tree.places[c].name);
    if (found == by_name.end() ||
        DirIdentity{found->second->device, found->second->inode} != tree.places[c].identity) {
      drop(c);
      continue;
    }
    // Opened again: a directory removed and made again can come back with
    // the identity of the old one, and the old handle lists nothing.
    std::unique_ptr<DirHandle> fresh;
    std::string why;
    switch (open_found(fs_, tree_handle(tree, index), *found->second, fresh, why)) {
      case DirOpen::gone: drop(c); continue;
      case DirOpen::refused: note_unread(tree, tree.dirs[c], why); drop(c); continue;
      case DirOpen::failed: return fail(tree.dirs[c], why);
      case DirOpen::opened: break;
    }
    tree.handles[c] = std::move(fresh);
    tree.places[c].through_link = found->second->maybe_link;
    dirs_[c].watch_path = fs_.watch_path(*tree.handles[c]);
    kept.insert(found->first);
  }
  for (const FoundEntry& entry : entries) {
    if (!entry.directory || kept.count(entry.name) != 0) continue;
    DirIdentity identity{entry.device, entry.inode};
    if (tree.present.count(identity) != 0) {
      // In the tree under another name: moved here from there (then it is
      // taken out there and in here), or a second path to it.
      for (std::size_t h = 1; h < dirs_.size(); ++h) {
        const OutboundPlace& held = tree.places[h];
        if (dirs_[h].dropped || held.identity != identity) continue;
        FileStatus now;
        if (!fs_.status_at(tree_handle(tree, held.parent), held.name, now).ok() ||
            DirIdentity{now.device, now.inode} != identity) {
          drop(h);
        }
        break;
      }
    }
    if (!joins_tree(tree, index, entry)) continue;
    std::unique_ptr<DirHandle> dir;
    std::string why;
    switch (open_found(fs_, tree_handle(tree, index), entry, dir, why)) {
      case DirOpen::gone: continue;
      case DirOpen::refused: note_unread(tree, tree_path(tree, index) + entry.name, why); continue;
      case DirOpen::failed: return fail(tree_path(tree, index) + entry.name, why);
      case DirOpen::opened: break;
    }
    std::size_t added = add_to_tree(tree, index, entry, std::move(dir));
    dirs_.emplace_back();
    dirs_.back().watch_path = fs_.watch_path(*tree.handles[added]);
  }
  return true;
}

// Takes directory `index` and everything below it out of the tree; the
// list is closed up by compact().
void FlowIndex::drop(std::size_t index) {
  OutboundDirList& tree = *tree_;
  auto take_out = [&](std::size_t i) {
    dirs_[i].dropped = true;
    for (KnownFlowFile& file : dirs_[i].files) forget(file);
    dirs_[i].files.clear();
    tree.present.erase(tree.places[i].identity);
    tree.handles[i].reset();
  };
  if (dirs_[index].dropped) return;
  take_out(index);
  // A directory always stands after the one that holds it.
  for (std::size_t i = index + 1; i < dirs_.size(); ++i) {
    int parent = tree.places[i].parent;
    if (!dirs_[i].dropped && parent >= 0 && dirs_[static_cast<std::size_t>(parent)].dropped) take_out(i);
  }
}

void FlowIndex::compact() {
  OutboundDirList& tree = *tree_;
  if (std::none_of(dirs_.begin(), dirs_.end(), [](const KnownFlowDir& d) { return d.dropped; })) return;
  std::vector<int> moved_to(dirs_.size(), -1);
  std::size_t next = 0;
  for (std::size_t i = 0; i < dirs_.size(); ++i) {
    if (dirs_[i].dropped) continue;
    moved_to[i] = static_cast<int>(next);
    if (next != i) {
      tree.dirs[next] = std::move(tree.dirs[i]);
      tree.handles[next] = std::move(tree.handles[i]);
      tree.places[next] = std::move(tree.places[i]);
      dirs_[next] = std::move(dirs_[i]);
    }
    int& parent = tree.places[next].parent;
    if (parent >= 0) parent = moved_to[static_cast<std::size_t>(parent)];
    ++next;
  }
  tree.dirs.resize(next);
  tree.handles.resize(next);
  tree.places.resize(next);
  dirs_.resize(next);
  for (auto watch = watches_.begin(); watch != watches_.end();) {
    std::vector<int> kept;
    for (int d : watch->second.dirs) {
      if (d == outbound_above) kept.push_back(d);
      else if (moved_to[static_cast<std::size_t>(d)] >= 0) kept.push_back(moved_to[static_cast<std::size_t>(d)]);
    }
    watch->second.dirs = std::move(kept);
    if (!watch->second.dirs.empty()) {
      ++watch;
      continue;
    }
    if (watcher_) watcher_->unwatch(watch->first);
    watch = watches_.erase(watch);
  }
}

bool FlowIndex::read_file(std::size_t index, KnownFlowFile& file) {
  DirHandle& handle = *tree_->handles[index];
  std::int64_t read_at = clock_.wall_ns();
  if (watcher_ && !watch(static_cast<int>(index), file.name, false, !file.maybe_link)) return true;
  std::unique_ptr<FlowFileReader> reader;
  std::string why;
  std::string path = tree_->dirs[index] + file.name;
  FileStatus before = file.status;
  file.held.reset();
  switch (open_flow_file(fs_, handle, file.name, reader, file.status, why)) {
    // Gone since the listing: sent and deleted, it queues nothing any more;
    // it is looked for again at the next update.
    case FlowOpen::gone: file.status = FileStatus{}; return true;
    // Not read: while the tree holds such a link no file is moved.
    case FlowOpen::refused: note_unread(*tree_, path, why); file.status = FileStatus{}; return true;
    case FlowOpen::failed: return fail(path, why);
    case FlowOpen::opened: break;
  }
  // Its watch was set as on its directory's file system: a file mounted on
  // its name, on another, may be changed where no watch hears of it.
  if (watcher_ && !file.maybe_link && file.status.device != tree_->places[index].identity.first) {
    watch_lost_ = true;
    return true;
  }
  // The status is the opened file's, taken before its first byte is read.
  file.recent = racy(file.status, read_at);
  // Written within the racy window before it was read, or changed since the
  // tree was first read. Judged by the status change time, which the writer
  // cannot set and this host's clock stamps: a modification time that a
  // copy or a skewed file server dated ahead would count as "lately" in
  // every run. A time ahead of the clock once the status is taken is no
  // recent write: this host stamps none later than its own clock.
  const std::int64_t stamped = file.status.changed_ns;
  bool written_lately = stamped >= read_at - racy_window_ns && stamped <= clock_.wall_ns();
  if (written_lately || (tree_read_ && (!file.seen || !same_state(file.status, before)))) {
    file.changed = true;
  }
  file.seen = true;
  if (!names_.scan(*reader, file.ids)) return fail(path, reader->failure());
  file.opened = true;
  ++opened_;
  names_.count(file.ids, 1);
  // Compared by status from now on: held, unless it is to be read again
  // anyway or its name may lead elsewhere without its directory changing.
  if (!watcher_ && !file.recent && !file.maybe_link && reader->file_to_hold()) {
    file.held = fs_.hold_read_file(*reader->file_to_hold());
  }
  return true;
}

bool FlowIndex::file_unchanged(std::size_t index, const KnownFlowFile& file) {
  FileStatus now;
  return fs_.status_at(*tree_->handles[index], file.name, now).ok() && same_state(now, file.status);
}

// Asked only while the file's directory is unchanged since it was listed:
// every name in it still leads to the file it led to, and a held file's
// status is the name's, taken without looking the name up; where none is
// held, the name's status in place, taken without holding the file open.
bool FlowIndex::held_unchanged(std::size_t index, const KnownFlowFile& file) {
  FileStatus now;
  if (!file.held) {
    return fs_.status_in_place_at(*tree_->handles[index], file.name, file.status, now).ok() &&
           same_state(now, file.status);
  }
  return fs_.held_status(*file.held, now).ok() && same_state(now, file.status);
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
  file.held.reset();
}

bool FlowIndex::watch(int dir_index, const std::string& name, bool directory, bool on_dir_device) {
  // Watched before it is read, so that a change during the read is seen. A
  // directory the watcher cannot name is not watched at all.
  const std::string& dir = state(dir_index).watch_path;
  using Watched = ChangeWatcher::Watched;
  std::uint64_t device =
      dir_index == outbound_above || !on_dir_device ? 0 : tree_->places[static_cast<std::size_t>(dir_index)].identity.first;
  int id = dir.empty()                   ? -1
           : dir_index == outbound_above ? watcher_->watch_on(Watched::entries, dir, device)
           : directory                   ? watcher_->watch_on(Watched::directory, dir, device)
                                         : watcher_->watch_on(Watched::file, dir + name, device);
  if (id < 0) {
    watch_lost_ = true;
    return false;
  }
  if (directory) state(dir_index).mark.watch = id;
  WatchTarget& target = watches_[id];
  target.directory = directory;
  if (std::find(target.dirs.begin(), target.dirs.end(), dir_index) == target.dirs.end()) {
    target.dirs.push_back(dir_index);
  }
  return true;
}

}  // namespace kelpie
