#include "scan/tic_index.h"

#include <algorithm>

#include "platform/dir_search.h"

namespace kelpie {

TicIndex::~TicIndex() { stop_watching(); }

void TicIndex::stop_watching() {
  if (watcher_ && watch_ >= 0) watcher_->unwatch(watch_);
  watch_ = -1;
}

void TicIndex::begin(DirHandle& dir, std::uint64_t device, std::size_t entries) {
  stop_watching();
  dir_ = &dir;
  tics_.clear();
  described_.clear();
  unknown_ = 0;
  list_error_ = Status();
  dir_status_ = FileStatus{};
  if (entries >= tic_watching_pays_from || watching_forced()) {
    if (!watcher_) watcher_ = make_system_change_watcher();
    // Watched before it is listed, so that a change in between is in the
    // queue.
    std::string path = watcher_ ? fs_.watch_path(dir) : std::string();
    if (!path.empty()) watch_ = watcher_->watch_on(ChangeWatcher::Watched::directory, path, device);
    // What the watcher queued for an inbound before is of no use now.
    events_.clear();
    if (watch_ >= 0 && !watcher_->take_events(events_)) stop_watching();
  }
  relist();
}

void TicIndex::update() {
  if (dir_ == nullptr) return;
  if (watch_ >= 0) {
    update_watched();
  } else {
    update_by_status();
  }
}

// Every .tic named in an event is read again; an event for the directory
// itself, or a queue that overflowed, makes the inbound be listed again, and
// from then on it is compared by status.
void TicIndex::update_watched() {
  events_.clear();
  if (!watcher_->take_events(events_)) {
    stop_watching();
    dir_status_ = FileStatus{};
    update_by_status();
    return;
  }
  std::set<std::string> changed;
  bool lost = false;
  for (const WatchEvent& event : events_) {
    if (event.watch != watch_) continue;
    if (event.name.empty() || event.gone) lost = true;
    if (wildcard_match(tic_file_pattern, event.name)) changed.insert(event.name);
  }
  if (lost) {
    stop_watching();
    dir_status_ = FileStatus{};
    update_by_status();
    return;
  }
  if (!list_error_.ok()) relist();
  // The watcher follows the inbound, not what a symbolic link leads to.
  for (const auto& [name, tic] : tics_) {
    if (tic.link && !unchanged(name, tic)) changed.insert(name);
  }
  for (const std::string& name : changed) read(name);
}

// The inbound is listed again when its status differs from the one it was
// listed with, or lay within the racy window then; each .tic is read again
// when its own status says so.
void TicIndex::update_by_status() {
  FileStatus now;
  Status error = fs_.directory_status(*dir_, now);
  if (!error.ok() || !list_error_.ok() || !same_state(dir_status_, now) || racy(dir_status_, listed_at_)) {
    relist();
  }
  std::vector<std::string> stale;
  for (const auto& [name, tic] : tics_) {
    if (!unchanged(name, tic)) stale.push_back(name);
  }
  for (const std::string& name : stale) read(name);
}

bool TicIndex::unchanged(const std::string& name, const KnownTic& tic) {
  FileStatus now;
  return fs_.status_at(*dir_, name, now).ok() && same_state(tic.status, now) &&
         !racy(tic.status, tic.read_at);
}

// Lists the inbound: the .tic files that went are forgotten, new ones read.
// A listing that fails leaves every file of the inbound unknown until one
// succeeds.
void TicIndex::relist() {
  listed_at_ = clock_.wall_ns();
  if (watch_ < 0 && !fs_.directory_status(*dir_, dir_status_).ok()) dir_status_ = FileStatus{};
  std::vector<ListedEntry> entries;
  list_error_ = fs_.list_directory_at(*dir_, entries);
  if (!list_error_.ok()) return;
  std::set<std::string> listed;
  for (const ListedEntry& entry : entries) {
    if (entry.kind == EntryKind::directory || !wildcard_match(tic_file_pattern, entry.name)) continue;
    listed.insert(entry.name);
  }
  std::vector<std::string> gone;
  for (const auto& known : tics_) {
    if (listed.count(known.first) == 0) gone.push_back(known.first);
  }
  for (const std::string& name : gone) forget(name);
  for (const std::string& name : listed) {
    if (tics_.count(name) == 0) read(name);
  }
}

void TicIndex::forget(const std::string& name) {
  auto known = tics_.find(name);
  if (known == tics_.end()) return;
  if (known->second.unknown) --unknown_;
  for (const std::string& folded : known->second.folded) {
    auto tics = described_.find(folded);
    if (tics == described_.end()) continue;
    tics->second.erase(name);
    if (tics->second.empty()) described_.erase(tics);
  }
  tics_.erase(known);
}

void TicIndex::read(const std::string& name) {
  forget(name);
  KnownTic tic;
  tic.read_at = clock_.wall_ns();
  TicText text;
  TicRead how = read_tic_file(fs_, *dir_, name, text, tic.status, tic.link, tic.why);
  if (how == TicRead::gone || how == TicRead::directory) return;
  if (how == TicRead::unreadable) {
    tic.unknown = true;
    ++unknown_;
  }
  for (const std::string& described : text.names) {
    tic.folded.push_back(fold_case(described));
    described_[tic.folded.back()].insert(name);
  }
  for (const std::string& value : text.refused) {
    if (told_.emplace(name, value).second) refusals_.push_back({name, value});
  }
  tics_.emplace(name, std::move(tic));
}

TicVerdict TicIndex::verdict(const std::string& name) const {
  TicVerdict verdict;
  if (dir_ == nullptr) return verdict;
  if (!list_error_.ok()) {
    verdict.answer = TicAnswer::unknown;
    verdict.why = "the inbound cannot be listed: " + list_error_.text();
    return verdict;
  }
  std::string folded = fold_case(name);
  auto described = described_.find(folded);
  if (described != described_.end()) {
    verdict.answer = TicAnswer::described;
    verdict.tic = *described->second.begin();
    return verdict;
  }
  if (unknown_ == 0) return verdict;
  // A .tic describes another file than itself: one that cannot be read
  // holds the rest of its inbound, but itself stays only as the exception
  // file says.
  for (const auto& [tic_name, tic] : tics_) {
    if (!tic.unknown || fold_case(tic_name) == folded) continue;
    verdict.answer = TicAnswer::unknown;
    verdict.tic = tic_name;
    verdict.why = tic.why;
    break;
  }
  return verdict;
}

std::vector<TicRefusal> TicIndex::take_refusals() {
  std::vector<TicRefusal> taken;
  taken.swap(refusals_);
  return taken;
}

}  // namespace kelpie
