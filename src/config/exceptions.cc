#include "config/exceptions.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "platform/dir_search.h"
#include "platform/held_dirs.h"
#include "platform/names.h"
#include "platform/words.h"

namespace kelpie {

namespace {

// What the reading of the exception file uses and fills, and its first
// error. Every step that can meet an error returns false once it has one.
struct ExceptionsReader {
  FileSystem& fs;
  HeldDirs& held_dirs;
  const Settings& settings;
  ExceptionsRead& out;

  bool fail(ConfigError error) {
    out.error = std::move(error);
    return false;
  }
};

// Finds the exception file as an ordinary, visible file: its path as the
// search found it in `found`, left empty when there is none, since a
// missing, hidden or non-regular exception file means no exceptions. A
// directory that cannot be listed is an error, as an exception file that
// cannot be opened is: the exceptions it may hold cannot be known.
bool find_exception_file(ExceptionsReader& reader, std::string& found) {
  const std::string& path = reader.settings.exception_path;
  DirSearch search(reader.fs);
  if (!search.find_first(path, SearchFilter::normal)) {
    Status error = search.error();
    if (!error.ok() && error.kind() != ErrorKind::not_found) {
      return reader.fail(ConfigError::detailed_by("Error while reading the exception file\n",
                                                  directory_part(path), error.text(),
                                                  Channel::standard_output));
    }
    return true;
  }
  found = directory_part(path) + search.entry().name;
  return true;
}

// The entries of the directories that patterns name, each listed once
// however many patterns look into it. An inbound directory itself is listed
// as the run holds it, with the entries the scan itself lists (a symbolic
// link as itself), so that the exceptions and the scan see the same
// directory; a directory below one that a pattern names is listed by its
// path.
class Listings {
 public:
  explicit Listings(ExceptionsReader& reader) : reader_(reader) {}

  // One listing, and which of its entries the table holds already.
  struct Listing {
    std::vector<FoundEntry> entries;
    std::vector<char> in_table;
  };

  // Sets `listing` to the entries of `subdir` (empty: the inbound itself)
  // of the inbound `dir`, in search order, or to null when it does not
  // exist or is no directory. False when the listing fails.
  bool of(const std::string& dir, const std::string& subdir, Listing*& listing) {
    std::string path = dir + subdir;
    auto known = listed_.find(path);
    if (known != listed_.end()) {
      listing = known->second.get();
      return true;
    }
    DirSearch search(reader_.fs);
    Status error;
    HeldDir* held = subdir.empty() ? reader_.held_dirs.hold(dir, error) : nullptr;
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
      if (error.ok()) {
        entries = std::make_unique<Listing>();
      } else if (error.kind() != ErrorKind::not_found && error.kind() != ErrorKind::not_directory) {
        return reader_.fail(ConfigError::detailed_by("Error while reading the exceptionfile\n", path,
                                                     error.text(), Channel::standard_error));
      }
    }
    listing = listed_.emplace(path, std::move(entries)).first->second.get();
    return true;
  }

 private:
  ExceptionsReader& reader_;
  std::map<std::string, std::unique_ptr<Listing>> listed_;
};

// Puts every ordinary file that `pattern` matches in every inbound directory
// into the table, inbound by inbound in configuration order. Names are kept
// whole and none is dropped: a cut or missing name would leave the declared
// file unprotected, and it would be moved. So is a listing that fails: it
// is an error. A subdirectory that a pattern names and that does not exist
// (or is no directory) simply holds no match.
bool expand_pattern(ExceptionsReader& reader, Listings& listings, const std::string& pattern) {
  std::string subdir = directory_part(pattern);
  // Folded as the system folds names, as flow files and targets are.
  std::string name_pattern = fold_case(pattern.substr(subdir.size()));
  ExceptionTable& table = reader.out.table;
  for (const std::string& dir : reader.settings.inbound_dirs) {
    Listings::Listing* listing = nullptr;
    if (!listings.of(dir, subdir, listing)) return false;
    if (listing == nullptr) continue;
    for (std::size_t i = 0; i < listing->entries.size(); ++i) {
      const std::string& name = listing->entries[i].name;
      if (!wildcard_match(name_pattern, fold_case(name))) continue;
      // Many patterns may match one file: it is looked up in the table once.
      if (listing->in_table[i]) {
        table.add_again(name);
      } else {
        table.add(name);
        listing->in_table[i] = 1;
      }
    }
  }
  return true;
}

bool read_patterns(ExceptionsReader& reader) {
  std::string path;
  if (!find_exception_file(reader, path)) return false;
  if (path.empty()) return true;
  // Run as root, checked on the file it is read through, as the
  // configuration is. An error names the file and the system's reason, as
  // the configuration's errors do.
  std::unique_ptr<ByteReader> file;
  ForeignPath foreign;
  Status opened = reader.fs.open_read_trusted(path, file, foreign);
  if (!foreign.path.empty()) return reader.fail(ConfigError::foreign_path(foreign, path, "exception file"));
  if (!file) {
    return reader.fail(ConfigError::detailed_by("Error while reading the exception file\n", path,
                                                opened.text(), Channel::standard_output));
  }
  WordReader words(std::move(file), true);
  Listings listings(reader);
  ExceptionTable& table = reader.out.table;
  std::string pattern;
  for (;;) {
    // Every word is a pattern, one that begins with a semicolon too.
    WordResult result = words.next(pattern);
    if (result == WordResult::end) return true;
    if (result == WordResult::error) {
      std::string reason = words.not_text().empty() ? last_system_error() : words.not_text();
      return reader.fail(ConfigError::detailed_by("Error while reading the exceptionfile\n", path, reason,
                                                  Channel::standard_error));
    }
    long before = table.exception_count();
    if (!expand_pattern(reader, listings, pattern)) return false;
    if (directory_part(pattern).empty()) table.add_name_pattern(fold_case(pattern));
    long found = table.exception_count() - before;
    table.patterns.push_back({pattern, found, words.line()});
  }
}

}  // namespace

ExceptionsRead read_exceptions(FileSystem& fs, HeldDirs& held_dirs, const Settings& settings) {
  ExceptionsRead result;
  ExceptionsReader reader{fs, held_dirs, settings, result};
  read_patterns(reader);
  return result;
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
