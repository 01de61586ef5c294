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
#include "scan/flow_file.h"
#include "run/run.h"
#include "scan/scan_state.h"

namespace kelpie {

namespace {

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

// Opens the outbound directory itself as entry 0 of the list.
void open_root(Run& run) {
  OutboundDirList& list = run.outbound;
  std::unique_ptr<DirHandle> root;
  int error = run.fs.open_directory(list.dirs[0], root);
  if (error != 0) stop_outbound_unreadable(run, list.dirs[0], error_text(error));
  FileStatus status;
  error = run.fs.directory_status(*root, status);
  if (error != 0) stop_outbound_unreadable(run, list.dirs[0], error_text(error));
  DirIdentity identity{status.device, status.inode};
  list.present.insert(identity);
  list.places.push_back(OutboundPlace{-1, std::string(), false, identity});
  list.handles.push_back(std::move(root));
}

// Opens the directory that holds OUTBOUND, where zone directories are
// looked for. Where it cannot be opened or listed (a parent that others
// may only pass through), none are: the tree is OUTBOUND and what lies
// below it, and a check says so.
void open_above(Run& run) {
  OutboundDirList& list = run.outbound;
  std::string root = list.dirs[0];
  while (!root.empty() && is_path_separator(root.back())) root.pop_back();
  list.zone_base = name_part(root);
  list.above_path = directory_part(root);
  if (list.zone_base.empty() || list.zone_base == "." || list.zone_base == "..") return;
  if (run.fs.open_directory(list.above_path, list.above) != 0) list.above.reset();
}

// Adds every directory of the listing of `parent` that joins the tree.
// Returns 0, or the error code of a listing that failed.
int add_found(Run& run, int parent, bool show) {
  OutboundDirList& list = run.outbound;
  DirSearch search(run.fs);
  // Beside OUTBOUND only names that may be zone directories are looked at.
  std::string pattern = parent == outbound_above ? list.zone_base + ".???" : std::string("*.*");
  if (!search.find_first_in(tree_handle(list, parent), pattern, SearchFilter::with_directories)) {
    return search.error();
  }
  std::string parent_path = tree_path(list, parent);  // a copy: the list grows
  do {
    const FoundEntry& entry = search.entry();
    if (parent != outbound_above && !entry.directory && wildcard_match(flow_file_pattern, entry.name)) {
      ++list.flow_files;
    }
    if (!joins_tree(list, parent, entry)) continue;
    std::unique_ptr<DirHandle> dir;
    std::string why;
    std::string path = parent_path + entry.name + path_separator;
    switch (open_found(run.fs, tree_handle(list, parent), entry, dir, why)) {
      case DirOpen::gone: continue;
      case DirOpen::failed: stop_outbound_unreadable(run, path, why);
      case DirOpen::opened: break;
    }
    add_to_tree(list, parent, entry, std::move(dir));
    if (show) run.witnesses.tell(WalkAdded{path});
  } while (search.find_next());
  return 0;
}

}  // namespace

bool is_zone_name(std::string_view name, std::string_view base) {
  if (base.empty() || name.size() != base.size() + 4 || !equal_folded(name.substr(0, base.size()), base)) {
    return false;
  }
  if (name[base.size()] != '.') return false;
  for (std::size_t i = base.size() + 1; i < name.size(); ++i) {
    char c = fold_letter(name[i]);
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool joins_tree(const OutboundDirList& tree, int parent, const FoundEntry& entry) {
  if (!is_walked(entry)) return false;
  if (parent == outbound_above && !is_zone_name(entry.name, tree.zone_base)) return false;
  DirIdentity identity{entry.device, entry.inode};
  // Reached before under another path (a symbolic link), or tidied.
  return tree.present.count(identity) == 0 && tree.tidied.count(identity) == 0;
}

DirOpen open_found(FileSystem& fs, DirHandle& parent, const FoundEntry& entry,
                   std::unique_ptr<DirHandle>& dir, std::string& why) {
  int error = fs.open_directory_at(parent, entry.name, dir);
  if (error_kind(error) == ErrorKind::not_found) return DirOpen::gone;
  FileStatus opened;
  if (error == 0) error = fs.directory_status(*dir, opened);
  if (error != 0) {
    why = error_text(error);
    return DirOpen::failed;
  }
  if (opened.device != entry.device || opened.inode != entry.inode) {
    why = "replaced while the outbound was read";
    return DirOpen::failed;
  }
  return DirOpen::opened;
}

DirHandle& tree_handle(OutboundDirList& tree, int index) {
  return index == outbound_above ? *tree.above : *tree.handles[static_cast<std::size_t>(index)];
}

const std::string& tree_path(const OutboundDirList& tree, int index) {
  return index == outbound_above ? tree.above_path : tree.dirs[static_cast<std::size_t>(index)];
}

std::size_t add_to_tree(OutboundDirList& tree, int parent, const FoundEntry& entry,
                        std::unique_ptr<DirHandle> dir) {
  DirIdentity identity{entry.device, entry.inode};
  tree.dirs.push_back(tree_path(tree, parent) + entry.name + path_separator);
  tree.handles.push_back(std::move(dir));
  tree.places.push_back(OutboundPlace{parent, entry.name, entry.maybe_link, identity});
  tree.present.insert(identity);
  return tree.dirs.size() - 1;
}

void build_outbound_list(Run& run, bool show) {
  OutboundDirList& list = run.outbound;
  list = OutboundDirList{};
  list.dirs.assign(1, run.settings.outbound_dir);
  if (show) {
    run.witnesses.tell(Text{Stream::standard_output, "\nReading all directories in Outbound...\n"});
    run.witnesses.tell(WalkBegins{});
  }
  // Without an OUTBOUND there is no tree to walk: searching the empty path
  // would walk whatever directory the program happens to be started in.
  if (run.settings.outbound_dir.empty()) return;

  open_root(run);
  list.tidied = tidied_directories(run);
  open_above(run);
  if (list.above && add_found(run, outbound_above, show) != 0) list.above.reset();

  // The list holds the whole tree, however large: a directory left out would
  // hide its flow files, and the files they name would be moved away. Every
  // directory stays open (one descriptor each) for the flow-file search.
  for (std::size_t reading = 0; reading < list.dirs.size(); ++reading) {
    int error = add_found(run, static_cast<int>(reading), show);
    if (error != 0) stop_outbound_unreadable(run, list.dirs[reading], error_text(error));
  }
  if (show) run.witnesses.tell(WalkEnded{});
}

}  // namespace kelpie
