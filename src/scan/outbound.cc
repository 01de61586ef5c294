#include "scan/outbound.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dir_search.h"
#include "platform/names.h"
#include "run/report.h"
#include "run/run.h"

namespace kelpie {

namespace {

// A directory's identity on the system, so that one reached again through a
// symbolic link is recognised.
using DirIdentity = std::pair<std::uint64_t, std::uint64_t>;

// Shows the directory just added on row 24, in the colours the walk set.
void show_added(Console& console, const std::string& dir) {
  console.goto_xy(1, 24);
  console.clear_to_eol();
  console.put_text(visible(dir));
  console.put_char('\n');
  console.refresh();
}

// A directory that the walk records and enters: a directory and nothing
// else, so not hidden, not read-only (a read-only directory is the mailer's
// way of keeping the walk out) and, where the system keeps one, without the
// archive attribute.
bool is_walked(const FoundEntry& entry) {
  return entry.directory && !entry.hidden && !entry.read_only && !entry.archive &&
         entry.name != "." && entry.name != "..";
}

// Records `path` unless the system already showed the same directory under
// another path; returns true when it was recorded.
bool record_once(Run& run, std::set<DirIdentity>& seen, const std::string& path) {
  FileStatus status;
  if (!run.fs.status(path, status)) return false;  // gone since the search listed it
  if (!seen.insert({status.device, status.inode}).second) return false;
  run.outbound.dirs.push_back(path);
  return true;
}

}  // namespace

void build_outbound_list(Run& run) {
  std::vector<std::string>& dirs = run.outbound.dirs;
  dirs.assign(1, run.settings.outbound_dir);
  run.console.write_stdout("\nReading all directories in Outbound...\n");
  run.console.set_text_color(15);
  run.console.set_text_background(1);
  // Without an OUTBOUND there is no tree to walk: searching the empty path
  // would walk whatever directory the program happens to be started in.
  if (run.settings.outbound_dir.empty()) return;

  std::set<DirIdentity> seen;
  FileStatus root;
  if (run.fs.status(dirs[0], root)) seen.insert({root.device, root.inode});

  // The list holds the whole tree, however large: a directory left out would
  // hide its flow files, and the files they name would be moved away.
  DirSearch search(run.fs);
  for (std::size_t reading = 0; reading < dirs.size(); ++reading) {
    std::string parent = dirs[reading];  // a copy: push_back may move the entries
    if (!search.find_first(parent + "*.*", SearchFilter::with_directories)) continue;
    do {
      const FoundEntry& entry = search.entry();
      if (!is_walked(entry)) continue;
      std::string path = parent + entry.name + path_separator;
      if (record_once(run, seen, path)) show_added(run.console, path);
    } while (search.find_next());
  }
  run.console.flush();
}

}  // namespace kelpie
