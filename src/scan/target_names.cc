#include "scan/target_names.h"

#include <algorithm>
#include <utility>

#include "platform/dir_search.h"
#include "platform/names.h"

namespace kelpie {

namespace {

// A FIFO, a device, a hidden or system entry: never an ordinary file that a
// move may replace.
bool never_replaced(const ListedEntry& entry) {
  return entry.hidden || entry.system || entry.kind == EntryKind::other;
}

// True when the directory's status went from `before` (a look-up's, for
// which its names were known) to `after` as one move of a file into it
// moves it: the same directory, its entries changed last (a new name sets
// the modification and the change time together, where a change of its
// attributes sets only the latter), its times not gone back, and its size
// not smaller. Times in whole seconds come from a file system too coarse
// to tell a change within the same second apart: such a directory is
// listed again.
bool moved_as_own_move(const FileStatus& before, const FileStatus& after) {
  return before.times_known && after.times_known && same_file(before, after) &&
         after.modified_ns == after.changed_ns && after.modified_ns >= before.modified_ns &&
         after.changed_ns >= before.changed_ns && after.size >= before.size &&
         after.modified_ns % 1'000'000'000 != 0;
}

}  // namespace

std::size_t TargetNames::FoldedHash::operator()(std::string_view name) const {
  std::size_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : name) {
    hash ^= static_cast<unsigned char>(fold_letter(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

void TargetNames::insert_once(NameSet& names, const std::string& name) {
  auto [from, to] = names.equal_range(name);
  for (auto it = from; it != to; ++it) {
    if (*it == name) return;
  }
  names.insert(name);
}

void TargetNames::erase_exact(NameSet& names, const std::string& name) {
  auto [from, to] = names.equal_range(name);
  for (auto it = from; it != to; ++it) {
    if (*it == name) {
      names.erase(it);
      return;
    }
  }
}

bool TargetNames::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
  return equal_folded(a, b);
}

TargetNames::TargetNames(FileSystem& fs, Clock& clock, std::unique_ptr<ChangeWatcher> watcher)
    : fs_(fs), clock_(clock), watcher_(std::move(watcher)) {}

TargetLookup TargetNames::find(const std::string& dir, DirHandle& handle, const std::string& name) {
  Known& known = dirs_[dir];
  hold(handle, known);
  FileStatus now;
  if (Status status = fs_.directory_status(handle, now); !status.ok()) return TargetLookup{status, {}, {}};
  if (fs_.folds_case()) return find_named(name, known);
  take_events();
  // Listed again unless nothing changed since: the change watcher says so,
  // or, without a watch, the directory's status does.
  bool valid = !known.dirty && known.mark.unchanged(now);
  if (!valid) {
    if (Status status = relist(dir, known); !status.ok()) {
      known.dirty = true;
      return TargetLookup{status, {}, {}};
    }
    now = known.mark.status;
  }
  known.asked = now;
  // Every entry of the name in any case is looked at now: a name the
  // watcher reported may be gone again, and what it is decides whether it
  // may be replaced.
  auto range = known.names.equal_range(name);
  std::vector<Candidate> candidates;
  for (auto it = range.first; it != range.second; ++it) {
    candidates.push_back({*it, known.unlisted.count(*it) != 0});
  }
  return examine(known, candidates);
}

bool TargetNames::looks_free(const std::string& dir, DirHandle& handle, const std::string& name) {
  auto known = dirs_.find(dir);
  if (known == dirs_.end() || known->second.dirty || fs_.folds_case()) {
    TargetLookup found = find(dir, handle, name);
    return found.error.ok() && found.existing.empty() && found.taken.empty();
  }
  return known->second.names.count(name) == 0;
}

// Where the system folds case itself, it is asked for the one name each
// time, and its entries are compared as it compares names (in any letter's
// case, not only a to z); nothing is kept but the open directory.
TargetLookup TargetNames::find_named(const std::string& name, Known& known) {
  listing_.clear();
  if (Status status = fs_.list_named(*known.handle, name, listing_); !status.ok())
    return TargetLookup{status, {}, {}};
  std::vector<Candidate> candidates;
  for (const ListedEntry& entry : listing_) {
    if (fold_case(entry.name) == fold_case(name)) candidates.push_back({entry.name, never_replaced(entry)});
  }
  return examine(known, candidates);
}

TargetLookup TargetNames::examine(Known& known, const std::vector<Candidate>& candidates) {
  TargetLookup result;
  std::string first;
  for (const Candidate& candidate : candidates) {
    FileStatus status;
    Status looked = fs_.status_at(*known.handle, candidate.name, status);
    // A symbolic link that leads nowhere still takes its name: only an
    // entry that is gone itself frees it.
    if (!looked.ok() && looked.kind() == ErrorKind::not_found) {
      looked = fs_.entry_status_at(*known.handle, candidate.name, status);
      if (!looked.ok() && looked.kind() == ErrorKind::not_found) {
        erase_exact(known.names, candidate.name);
        continue;
      }
    }
    if (!looked.ok()) return TargetLookup{looked, {}, {}};
    result.taken.push_back(candidate.name);
    bool ordinary = status.regular && !candidate.unlisted;
    if (ordinary && (first.empty() || search_order_less(candidate.name, first))) first = candidate.name;
  }
  result.existing = first;
  return result;
}

std::string numbered_name(const std::string& name, long n) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  std::string number = "-" + std::to_string(n);
  std::size_t room = longest_name - std::min(longest_name, number.size() + (name.size() - dot));
  std::size_t base = std::min(dot, room);
  // A base cut short is cut between two characters of UTF-8, never inside one.
  if (base < dot) {
    while (base > 0 && (static_cast<unsigned char>(name[base]) & 0xC0) == 0x80) --base;
  }
  if (base == 0 && dot > 0) return std::string();
  return name.substr(0, base) + number + name.substr(dot);
}

Status TargetNames::first_free(const std::string& dir, DirHandle& handle, const std::string& name,
                               std::string& free_name) {
  for (long n = 1; n <= max_numbered_names; ++n) {
    std::string candidate = numbered_name(name, n);
    if (candidate.empty()) return Status::of(name_too_long_code());
    TargetLookup found = find(dir, handle, candidate);
    if (!found.error.ok()) return found.error;
    if (found.taken.empty()) {
      free_name = std::move(candidate);
      return Status();
    }
  }
  return Status::of(name_taken_code(false));
}

void TargetNames::added(const std::string& dir, const std::string& name) {
  auto found = dirs_.find(dir);
  if (found == dirs_.end() || found->second.dirty) return;
  Known& known = found->second;
  insert_once(known.names, name);
  if (known.mark.watched() || fs_.folds_case()) return;
  // Without a watch, the move itself changed the directory's status: when
  // it changed as the move changes it, the names are known for the status
  // it has now (the move's own name added), and the next look-up lists the
  // directory only if anything changes it after this. Anything else, and
  // the next look-up lists it again.
  FileStatus after;
  if (fs_.directory_status(*known.handle, after).ok() && moved_as_own_move(known.asked, after)) {
    known.mark.keep(after);
  } else {
    known.dirty = true;
  }
}

void TargetNames::take_events() {
  if (!watcher_) return;
  events_.clear();
  if (!watcher_->take_events(events_)) {
    // Changes were lost: every directory is listed again.
    for (auto& entry : dirs_) entry.second.dirty = true;
    return;
  }
  for (const WatchEvent& event : events_) {
    auto watched = watches_.find(event.watch);
    if (watched == watches_.end()) continue;  // a watch given up earlier
    Known& known = dirs_[watched->second];
    if (event.gone) {
      forget_watch(known);
      known.dirty = true;
    } else if (!event.name.empty() && !known.dirty) {
      // A name that changed: kept as a candidate and checked when asked;
      // what it is now is no longer known from the listing.
      insert_once(known.names, event.name);
      known.unlisted.erase(event.name);
    }
  }
}

// Takes `handle` as the directory known by its path: the first time, or
// when the caller holds another one for that path now, it is unwatched and
// unlisted.
void TargetNames::hold(DirHandle& handle, Known& known) {
  if (known.handle == &handle) return;
  forget_watch(known);
  known.dirty = true;
  known.handle = &handle;
}

Status TargetNames::relist(const std::string& dir, Known& known) {
  known.dirty = true;
  // Watched before it is listed, so that a change during the listing is
  // seen; a directory that cannot be watched is checked by its status.
  if (watcher_ && !known.mark.watched()) {
    std::string watch_path = fs_.watch_path(*known.handle);
    int id = watch_path.empty() ? -1 : watcher_->watch_directory(watch_path);
    if (id >= 0) {
      known.mark.watch = id;
      watches_[id] = dir;
    }
  }
  std::int64_t listed_at = clock_.wall_ns();
  if (Status s = known.mark.take_status(fs_, *known.handle, listed_at); !s.ok()) return s;
  listing_.clear();
  if (Status s = fs_.list_directory_at(*known.handle, listing_); !s.ok()) return s;
  ++listings_;
  known.names.clear();
  known.unlisted.clear();
  for (ListedEntry& entry : listing_) {
    if (entry.name.empty() || entry.name == "." || entry.name == "..") continue;
    if (never_replaced(entry)) known.unlisted.insert(entry.name);
    known.names.insert(std::move(entry.name));
  }
  known.dirty = false;
  return Status();
}

void TargetNames::forget_watch(Known& known) {
  if (!known.mark.watched()) return;
  if (watcher_) watcher_->unwatch(known.mark.watch);
  watches_.erase(known.mark.watch);
  known.mark.watch = -1;
}

}  // namespace kelpie
