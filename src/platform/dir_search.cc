#include "platform/dir_search.h"

#include <algorithm>
#include <memory>

#include "platform/names.h"

namespace kelpie {

namespace {

// Classic wildcard matching with one back-track point: linear in practice,
// never exponential however many stars the pattern holds.
bool glob_match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || fold_letter(pattern[p]) == fold_letter(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (glob_match(pattern, name)) return true;
  // "NAME.*" also matches NAME itself when it has no dot.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return glob_match(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

bool search_order_less(std::string_view a, std::string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    char fa = fold_letter(a[i]), fb = fold_letter(b[i]);
    if (fa != fb) return static_cast<unsigned char>(fa) < static_cast<unsigned char>(fb);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool DirSearch::find_first(std::string_view pattern, SearchFilter filter) {
  entries_.clear();
  position_ = 0;
  std::string dir = directory_part(pattern);
  listed_ = nullptr;
  entry_failed_ = false;
  opened_.reset();
  error_ = fs_->open_directory(dir, opened_);
  if (!error_.ok()) return false;
  return find_first_in(*opened_, pattern.substr(dir.size()), filter);
}

bool DirSearch::find_first_in(DirHandle& dir, std::string_view name_pattern, SearchFilter filter) {
  entries_.clear();
  special_.clear();
  position_ = 0;
  entry_failed_ = false;
  listing_.clear();
  if (&dir != opened_.get()) opened_.reset();
  listed_ = &dir;
  error_ = fs_->list_directory_at(dir, listing_);
  if (!error_.ok()) return false;
  // Match names before asking for attributes: the system is asked only about
  // the entries that the pattern admits, and not at all about an ordinary
  // file when the listing already says what it is (the walk of the outbound
  // tree meets every file of every directory in it).
  const bool flows = filter == SearchFilter::flow_files || filter == SearchFilter::flow_tree;
  const bool with_directories = filter == SearchFilter::with_directories || filter == SearchFilter::flow_tree;
  entries_.reserve(listing_.size());
  for (ListedEntry& listed : listing_) {
    const std::string& name = listed.name;
    // Hidden and system entries: only a flow search returns them, and only
    // files. "." and ".." are never of use to a caller (POSIX lists them as
    // hidden anyway).
    const bool marked = listed.hidden || listed.system;
    if (name.empty() || name == "." || name == "..") continue;
    if (marked && (!flows || listed.kind == EntryKind::directory)) continue;
    if (!wildcard_match(name_pattern, name)) continue;
    FoundEntry entry;
    entry.read_only = listed.read_only;
    entry.archive = listed.archive;
    entry.hidden = listed.hidden;
    entry.maybe_link = listed.kind == EntryKind::unknown;
    entry.listed_inode = listed.inode;
    if (listed.kind == EntryKind::regular) {
      // An ordinary file, the entry itself and no link; its attributes are
      // not looked up.
    } else if (listed.kind == EntryKind::other) {
      special_.push_back(name);  // FIFO, socket, device: a system entry
      continue;
    } else if (filter == SearchFilter::files_and_links) {
      if (listed.kind == EntryKind::directory) continue;
      FileStatus status;
      Status error = fs_->entry_status_at(dir, name, status);
      if (error.kind() == ErrorKind::not_found) continue;  // vanished
      if (!error.ok()) return fail(error);
      if (!status.link && !status.regular) continue;
      entry.link = status.link;
    } else {
      FileStatus status;
      Status error = fs_->status_at(dir, name, status);
      if (error.kind() == ErrorKind::not_found) continue;  // vanished, or a dangling link
      // What it is cannot be told: it may be a flow file or a directory
      // that holds some, so the search cannot say what the directory holds.
      if (!error.ok()) return fail(error);
      entry.directory = status.directory;
      entry.system = !status.directory && !status.regular;
      entry.read_only = entry.read_only || status.read_only;
      entry.device = status.device;
      entry.inode = status.inode;
      if (!status.directory && !status.regular) special_.push_back(name);
      if (entry.system) continue;
      if (entry.directory && (!with_directories || marked)) continue;
    }
    entry.name = std::move(listed.name);
    entries_.push_back(std::move(entry));
  }
  release_listing();
  std::sort(entries_.begin(), entries_.end(), [](const FoundEntry& a, const FoundEntry& b) {
    return search_order_less(a.name, b.name);
  });
  return !entries_.empty();
}

bool DirSearch::fail(Status error) {
  error_ = error;
  entry_failed_ = true;
  entries_.clear();
  release_listing();
  return false;
}

// The storage of a small listing is kept for the next search; that of a
// large one (an inbound directory of many thousand files) is given back,
// as are entries reserved for names the pattern did not admit, so that a
// search holds about what it returns.
void DirSearch::release_listing() {
  constexpr std::size_t kept_entries = 1024;
  if (listing_.capacity() > kept_entries) std::vector<ListedEntry>().swap(listing_);
  if (entries_.capacity() > kept_entries && entries_.capacity() > 2 * entries_.size()) entries_.shrink_to_fit();
}

Status DirSearch::entry_status(FileStatus& status) {
  if (listed_ == nullptr || position_ >= entries_.size()) return Status::of(-1);
  return fs_->entry_status_at(*listed_, entries_[position_].name, status);
}

bool DirSearch::find_next() {
  if (position_ + 1 >= entries_.size()) {
    position_ = entries_.empty() ? 0 : entries_.size() - 1;
    return false;
  }
  ++position_;
  return true;
}

}  // namespace kelpie
