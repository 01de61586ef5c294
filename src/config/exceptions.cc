#include "config/exceptions.h"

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
#include "scan/scan_state.h"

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

  // The entries of `subdir` (empty: the inbound itself) of the inbound
  // `dir`, in search order; null when it does not exist or is no directory.
  // A listing that fails stops the run.
  const std::vector<FoundEntry>* of(const std::string& dir, const std::string& subdir) {
    std::string path = dir + subdir;
    auto known = listed_.find(path);
    if (known != listed_.end()) return known->second.get();
    DirSearch search(run_.fs);
    int error = 0;
    HeldDir* held = subdir.empty() ? hold_directory(run_, dir, error) : nullptr;
    bool found = held != nullptr
                     ? search.find_first_in(*held->handle, "*", SearchFilter::files_and_links)
                     : search.find_first(path + "*", SearchFilter::normal);
    std::unique_ptr<std::vector<FoundEntry>> entries;
    if (found) {
      entries = std::make_unique<std::vector<FoundEntry>>(search.entries());
    } else {
      error = search.error();
      if (error == 0) {
        entries = std::make_unique<std::vector<FoundEntry>>();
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
  std::map<std::string, std::unique_ptr<std::vector<FoundEntry>>> listed_;
};

// Puts every ordinary file that `pattern` matches in every inbound directory
// into the table, inbound by inbound in configuration order. Names are kept
// whole and none is dropped: a cut or missing name would leave the declared
// file unprotected, and it would be moved. So is a listing that fails: the
// run stops. A subdirectory that a pattern names and that does not exist (or
// is no directory) simply holds no match.
void expand_pattern(Run& run, Listings& listings, const std::string& pattern) {
  std::string subdir = directory_part(pattern);
  std::string name_pattern = pattern.substr(subdir.size());
  for (const std::string& dir : run.settings.inbound_dirs) {
    const std::vector<FoundEntry>* entries = listings.of(dir, subdir);
    if (entries == nullptr) continue;
    for (const FoundEntry& entry : *entries) {
      if (wildcard_match(name_pattern, entry.name)) {
        run.exceptions.exception_names.push_back(entry.name);
      }
    }
  }
}

}  // namespace

void read_exceptions(Run& run) {
  run.witnesses.tell(Text{Stream::standard_output, "\nReading the exceptionfile...\n"});
  std::string path = find_exception_file(run);
  if (path.empty()) return;
  std::unique_ptr<ByteReader> file = run.fs.open_read(path);
  if (!file) {
    fatal_stop(run, "Error while reading the exception file\n", Channel::standard_output, true,
               exit_read_error);
  }
  WordReader words(std::move(file), true);
  Listings listings(run);
  std::string pattern;
  for (;;) {
    // Every word is a pattern, one that begins with a semicolon too.
    WordResult result = words.next(pattern);
    if (result == WordResult::end) return;
    if (result == WordResult::error && !words.not_text().empty()) {
      fatal_stop(run, "Error while reading the exceptionfile\n", path, words.not_text(),
                 Channel::standard_error, true, exit_read_error);
    }
    if (result == WordResult::error) {
      fatal_stop(run, "Error while reading the exceptionfile\n", Channel::standard_error, true,
                 exit_read_error);
    }
    std::size_t before = run.exceptions.exception_names.size();
    expand_pattern(run, listings, pattern);
    long found = static_cast<long>(run.exceptions.exception_names.size() - before);
    run.exceptions.patterns.push_back({pattern, found});
  }
}

void is_exception(Run& run) {
  ExceptionTable& table = run.exceptions;
  // One look-up instead of a pass over every entry: the table may hold a
  // name for every pattern times every file.
  for (; table.folded_count < table.exception_names.size(); ++table.folded_count) {
    std::string name = table.exception_names[table.folded_count];
    upper_case_letters(name);
    table.folded.insert(std::move(name));
  }
  std::string name = run.scan.current_name;
  upper_case_letters(name);
  if (table.folded.count(name) != 0) table.exception_flag = true;
}

}  // namespace kelpie
