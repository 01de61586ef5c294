#include "config/exceptions.h"

#include <string>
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

// Starts `search` for `pattern` in the inbound `dir`. A plain name pattern
// is looked up in the inbound as the run holds it, among the entries the
// scan itself lists (a symbolic link as itself), so that the exceptions and
// the scan see the same directory; a pattern with a directory part is
// searched by its path.
bool find_in_inbound(Run& run, DirSearch& search, const std::string& dir,
                     const std::string& pattern) {
  if (!directory_part(pattern).empty()) {
    return search.find_first(dir + pattern, SearchFilter::normal);
  }
  int error = 0;
  HeldDir* held = hold_directory(run, dir, error);
  if (held == nullptr) return search.find_first(dir + pattern, SearchFilter::normal);
  return search.find_first_in(*held->handle, pattern, SearchFilter::files_and_links);
}

// Puts every ordinary file that `pattern` matches in every inbound directory
// into the table, inbound by inbound in configuration order. Names are kept
// whole and none is dropped: a cut or missing name would leave the declared
// file unprotected, and it would be moved. So is a listing that fails: the
// run stops. A subdirectory that a pattern names and that does not exist (or
// is no directory) simply holds no match.
void expand_pattern(Run& run, const std::string& pattern) {
  for (const std::string& dir : run.settings.inbound_dirs) {
    DirSearch search(run.fs);
    if (!find_in_inbound(run, search, dir, pattern)) {
      int error = search.error();
      if (error != 0 && error_kind(error) != ErrorKind::not_found &&
          error_kind(error) != ErrorKind::not_directory) {
        fatal_stop(run, "Error while reading the exceptionfile\n", directory_part(dir + pattern),
                   error_text(error), Channel::standard_error, true, exit_read_error);
      }
      continue;
    }
    do {
      run.exceptions.exception_names.push_back(search.entry().name);
    } while (search.find_next());
  }
}

}  // namespace

void read_exceptions(Run& run) {
  run.console.write_stdout("\nReading the exceptionfile...\n");
  std::string path = find_exception_file(run);
  if (path.empty()) return;
  std::unique_ptr<ByteReader> file = run.fs.open_read(path);
  if (!file) {
    fatal_stop(run, "Error while reading the exception file\n", Channel::standard_output, true,
               exit_read_error);
  }
  WordReader words(std::move(file), true);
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
    expand_pattern(run, pattern);
    long found = static_cast<long>(run.exceptions.exception_names.size() - before);
    run.exceptions.patterns.push_back({pattern, found});
  }
}

void is_exception(Run& run) {
  // Every entry is compared, with no early stop.
  for (const std::string& name : run.exceptions.exception_names) {
    if (equal_folded(name, run.scan.current_name)) run.exceptions.exception_flag = true;
  }
}

}  // namespace kelpie
