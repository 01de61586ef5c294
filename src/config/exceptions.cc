#include "config/exceptions.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "platform/dir_search.h"
#include "platform/names.h"
#include "platform/words.h"
#include "run/fatal.h"
#include "run/held_dirs.h"
#include "run/run.h"

namespace kelpie {

namespace {

// Finds the exception file as an ordinary, visible file. Returns its path as
// the search found it, or empty when there is none: a missing, hidden or
// non-regular exception file means no exceptions. A directory that cannot
// be listed stops the run, as an exception file that cannot be opened does:
// the exceptions it may hold cannot be known.
std::string find_exception_file(Run& run) {
  const std::string& path = run.settings.exception_path;
  DirSearch search(run.fs);
  if (!search.find_first(path, SearchFilter::normal)) {
    int error = search.error();
    if (error != 0 && error_kind(error) != ErrorKind::not_found) {
      fatal_stop(run, "Error while reading the exception file\n", directory_part(path),
                 error_text(error), Channel::standard_output, true, exit_read_error);
    }
    return {};
  }
  return directory_part(path) + search.entry().name;
}

// The entries of the directories that patterns name, each listed once
// however many patterns look into it. An inbound directory itself is listed
// as the run holds it, with the entries the scan itself lists (a symbolic
// link as itself), so that the exceptions and the scan see the same
// directory; a directory below one that a pattern names is listed by its
// path.
class Listings {
 public:
  explicit Listings(Run& run) : run_(run) {}

  // One listing, and which of its entries the table holds already.
  struct Listing {
    std::vector<FoundEntry> entries;
    std::vector<char> in_table;
  };

  // The entries of `subdir` (empty: the inbound itself) of the inbound
  // `dir`, in search order; null when it does not exist or is no directory.
  // A listing that fails stops the run.
  Listing* of(const std::string& dir, const std::string& subdir) {
    std::string path = dir + subdir;
    auto known = listed_.find(path);
    if (known != listed_.end()) return known->second.get();
    DirSearch search(run_.fs);
    int error = 0;
    HeldDir* held = subdir.empty() ? hold_directory(run_, dir, error) : nullptr;
    bool found = held != nullptr
                     ? search.find_first_in(*held->handle, "*", SearchFilter::files_and_links)
                     : search.find_first(path + "*", SearchFilter::normal);
    std::unique_ptr<Listing> entries;
    if (found) {
      entries = std::make_unique<Listing>();
      entries->entries = search.entries();
      entries->in_table.assign(entries->entries.size(), 0);
    } else {
      error = search.error();
      if (error == 0) {
        entries = std::make_unique<Listing>();
      } else if (error_kind(error) != ErrorKind::not_found &&
                 error_kind(error) != ErrorKind::not_directory) {
        fatal_stop(run_, "Error while reading the exceptionfile\n", path, error_text(error),
                   Channel::standard_error, true, exit_read_error);
      }
    }
    return listed_.emplace(path, std::move(entries)).first->second.get();
  }

 private:
  Run& run_;
  std::map<std::string, std::unique_ptr<Listing>> listed_;
};

// Puts every ordinary file that `pattern` matches in every inbound directory
// into the table, inbound by inbound in configuration order. Names are kept
// whole and none is dropped: a cut or missing name would leave the declared
// file unprotected, and it would be moved. So is a listing that fails: the
// run stops. A subdirectory that a pattern names and that does not exist (or
// is no directory) simply holds no match.
void expand_pattern(Run& run, Listings& listings, const std::string& pattern) {
  std::string subdir = directory_part(pattern);
  // Folded as the system folds names, as flow files and targets are.
  std::string name_pattern = fold_case(pattern.substr(subdir.size()));
  for (const std::string& dir : run.settings.inbound_dirs) {
    Listings::Listing* listing = listings.of(dir, subdir);
    if (listing == nullptr) continue;
    for (std::size_t i = 0; i < listing->entries.size(); ++i) {
      const std::string& name = listing->entries[i].name;
      if (!wildcard_match(name_pattern, fold_case(name))) continue;
      // Many patterns may match one file: it is looked up in the table once.
      if (listing->in_table[i]) {
        run.exceptions.add_again(name);
      } else {
        run.exceptions.add(name);
        listing->in_table[i] = 1;
      }
    }
  }
}

}  // namespace

void read_exceptions(Run& run) {
  run.witnesses.tell(Text{Stream::standard_output, "\nReading the exceptionfile...\n"});
  std::string path = find_exception_file(run);
  if (path.empty()) return;
  // Run as root, checked on the file it is read through, as the
  // configuration is. A stop names the file and the system's reason, as the
  // configuration's stops do.
  std::unique_ptr<ByteReader> file;
  ForeignPath foreign;
  int code = run.fs.open_read_trusted(path, file, foreign);
  if (!foreign.path.empty()) stop_foreign(run, foreign, path, "exception file");
  if (!file) {
    fatal_stop(run, "Error while reading the exception file\n", path, error_text(code),
               Channel::standard_output, true, exit_read_error);
  }
  WordReader words(std::move(file), true);
  Listings listings(run);
  std::string pattern;
  for (;;) {
    // Every word is a pattern, one that begins with a semicolon too.
    WordResult result = words.next(pattern);
    if (result == WordResult::end) return;
    if (result == WordResult::error) {
      fatal_stop(run, "Error while reading the exceptionfile\n", path,
                 words.not_text().empty() ? last_system_error() : words.not_text(),
                 Channel::standard_error, true, exit_read_error);
    }
    long before = run.exceptions.exception_count();
    expand_pattern(run, listings, pattern);
    if (directory_part(pattern).empty()) run.exceptions.add_name_pattern(fold_case(pattern));
    long found = run.exceptions.exception_count() - before;
    run.exceptions.patterns.push_back({pattern, found, words.line()});
  }
}

void ExceptionTable::add_again(const std::string& name) {
  // Assigned in place: a name that fits the string's room costs no
  // allocation, however many patterns match it.
  last_[static_cast<std::size_t>(count_) % kept_last] = name;
  ++count_;
}

void ExceptionTable::add(const std::string& name) {
  add_again(name);
  folded_.insert(fold_case(name));
}

std::vector<std::string> ExceptionTable::last_names() const {
  std::size_t count = static_cast<std::size_t>(count_);
  std::size_t kept = std::min(count, kept_last);
  std::vector<std::string> names;
  for (std::size_t n = count - kept; n < count; ++n) names.push_back(last_[n % kept_last]);
  return names;
}

bool ExceptionTable::declares(const std::string& name) const {
  return folded_.count(fold_case(name)) != 0;
}

bool ExceptionTable::declares_now(const std::string& name) const {
  if (declares(name)) return true;
  std::string folded = fold_case(name);
  for (const std::string& pattern : name_patterns_) {
    if (wildcard_match(pattern, folded)) return true;
  }
  return false;
}

}  // namespace kelpie
