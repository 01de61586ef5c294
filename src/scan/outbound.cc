#include "scan/outbound.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dir_search.h"
#include "platform/names.h"
#include "run/report.h"
#include "scan/flow.h"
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
// way of keeping the walk out; POSIX reports none) and not archived (an
// attribute only Windows keeps).
bool is_walked(const FoundEntry& entry) {
  return entry.directory && !entry.hidden && !entry.read_only && !entry.archive &&
         entry.name != "." && entry.name != "..";
}

// The directories that Kelpie tidies or fills: the inbound, move and
// sub-move directories. Their files come from remote systems or were moved
// by Kelpie, and a flow file among them queues nothing, so the walk leaves
// them out with everything below them.
std::set<DirIdentity> tidied_directories(Run& run) {
  std::vector<const std::string*> paths;
  for (const std::string& dir : run.settings.inbound_dirs) paths.push_back(&dir);
  paths.push_back(&run.settings.move_dir);
  for (const SubmoveEntry& entry : run.settings.submoves) paths.push_back(&entry.dir);
  std::set<DirIdentity> tidied;
  for (const std::string* path : paths) {
    FileStatus status;
    if (!path->empty() && run.fs.status(*path, status) && status.directory) {
      tidied.insert({status.device, status.inode});
    }
  }
  return tidied;
}

// Opens the subdirectory `entry` of `parent` as the search found it. Returns
// null when it has gone since (nothing can be queued in it then); stops the
// run when it cannot be opened, or when what opens is not the directory the
// search saw (replaced, by a symbolic link for instance, in between).
std::unique_ptr<DirHandle> open_found(Run& run, DirHandle& parent, const FoundEntry& entry,
                                      const std::string& path) {
  std::unique_ptr<DirHandle> dir;
  int error = run.fs.open_directory_at(parent, entry.name, dir);
  if (error_kind(error) == ErrorKind::not_found) return nullptr;
  if (error != 0) stop_outbound_unreadable(run, path, error_text(error));
  FileStatus opened;
  error = run.fs.directory_status(*dir, opened);
  if (error != 0) stop_outbound_unreadable(run, path, error_text(error));
  if (opened.device != entry.device || opened.inode != entry.inode) {
    stop_outbound_unreadable(run, path, "replaced while the outbound was read");
  }
  return dir;
}

// Opens the outbound directory itself as entry 0 of the list.
void open_root(Run& run, std::set<DirIdentity>& seen) {
  OutboundDirList& list = run.outbound;
  std::unique_ptr<DirHandle> root;
  int error = run.fs.open_directory(list.dirs[0], root);
  if (error != 0) stop_outbound_unreadable(run, list.dirs[0], error_text(error));
  FileStatus status;
  error = run.fs.directory_status(*root, status);
  if (error != 0) stop_outbound_unreadable(run, list.dirs[0], error_text(error));
  seen.insert({status.device, status.inode});
  list.handles.push_back(std::move(root));
}

}  // namespace

void build_outbound_list(Run& run, bool show) {
  OutboundDirList& list = run.outbound;
  list.dirs.assign(1, run.settings.outbound_dir);
  list.handles.clear();
  if (show) {
    run.console.write_stdout("\nReading all directories in Outbound...\n");
    run.console.set_text_color(15);
    run.console.set_text_background(1);
  }
  // Without an OUTBOUND there is no tree to walk: searching the empty path
  // would walk whatever directory the program happens to be started in.
  if (run.settings.outbound_dir.empty()) return;

  std::set<DirIdentity> seen;
  open_root(run, seen);
  std::set<DirIdentity> tidied = tidied_directories(run);

  // The list holds the whole tree, however large: a directory left out would
  // hide its flow files, and the files they name would be moved away. Every
  // directory stays open (one descriptor each) for the flow-file search.
  DirSearch search(run.fs);
  for (std::size_t reading = 0; reading < list.dirs.size(); ++reading) {
    std::string parent = list.dirs[reading];  // a copy: push_back may move the entries
    DirHandle& handle = *list.handles[reading];
    if (!search.find_first_in(handle, "*.*", SearchFilter::with_directories)) {
      if (search.error() != 0) stop_outbound_unreadable(run, parent, error_text(search.error()));
      continue;
    }
    do {
      const FoundEntry& entry = search.entry();
      if (!is_walked(entry)) continue;
      DirIdentity identity{entry.device, entry.inode};
      // Reached before under another path (a symbolic link), or tidied.
      if (seen.count(identity) != 0 || tidied.count(identity) != 0) continue;
      std::string path = parent + entry.name + path_separator;
      std::unique_ptr<DirHandle> dir = open_found(run, handle, entry, path);
      if (!dir) continue;
      seen.insert(identity);
      list.dirs.push_back(path);
      list.handles.push_back(std::move(dir));
      if (show) show_added(run.console, path);
    } while (search.find_next());
  }
  if (show) run.console.flush();
}

}  // namespace kelpie
