#include "scan/outbound.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dir_search.h"
#include "platform/names.h"
#include "scan/flow_file.h"
#include "scan/stops.h"
#include "witness/visible.h"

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
std::set<DirIdentity> tidied_directories(FileSystem& fs, const Settings& settings) {
  std::vector<const std::string*> paths;
  for (const std::string& dir : settings.inbound_dirs) paths.push_back(&dir);
  paths.push_back(&settings.move_dir);
  for (const SubmoveEntry& entry : settings.submoves) paths.push_back(&entry.dir);
  std::set<DirIdentity> tidied;
  for (const std::string* path : paths) {
    FileStatus status;
    if (!path->empty() && fs.status(*path, status).ok() && status.directory) {
      tidied.insert({status.device, status.inode});
    }
  }
  return tidied;
}

// Opens the outbound directory itself as entry 0 of the list.
void open_root(FileSystem& fs, Reporter& reporter, OutboundDirList& list) {
  std::unique_ptr<DirHandle> root;
  ForeignPath found;
  Status error = fs.open_directory_trusted(list.dirs[0], root, found);
  if (!found.path.empty()) stop_foreign(reporter, found, list.dirs[0], "Outbounddirectory");
  if (!error.ok()) stop_outbound_unreadable(reporter, list.dirs[0], error.text());
  FileStatus status;
  error = fs.directory_status(*root, status);
  if (!error.ok()) stop_outbound_unreadable(reporter, list.dirs[0], error.text());
  DirIdentity identity{status.device, status.inode};
  list.present.insert(identity);
  list.places.push_back(OutboundPlace{-1, std::string(), false, identity});
  list.handles.push_back(std::move(root));
  list.listings.emplace_back().status = status;
}

// Opens the directory that holds OUTBOUND, where zone directories are
// looked for. Where it cannot be opened or listed (a parent that others
// may only pass through), none are: the tree is OUTBOUND and what lies
// below it, and a check says so.
void open_above(FileSystem& fs, OutboundDirList& list) {
  std::string root = list.dirs[0];
  while (!root.empty() && is_path_separator(root.back())) root.pop_back();
  list.zone_base = name_part(root);
  list.above_path = directory_part(root);
  if (list.zone_base.empty() || list.zone_base == "." || list.zone_base == "..") return;
  if (!fs.open_directory(list.above_path, list.above).ok()) {
    list.above.reset();
    return;
  }
  // Without its status its listing is never taken for whole later.
  if (!fs.directory_status(*list.above, list.above_listing.status).ok()) list.above_listing.status = FileStatus{};
}

// Keeps the listing `search` of `parent` for the flow-file index's first
// reading: the directories, and in the tree the flow files. A listing that
// holds a flow-file name leading to no ordinary file is not kept: the
// index's own listing reports it when a look-up needs the flow files.
void keep_listing(OutboundDirList& list, int parent, const DirSearch& search, std::int64_t walk_began) {
  bool in_tree = parent != outbound_above;
  WalkListing& walked = in_tree ? list.listings[static_cast<std::size_t>(parent)] : list.above_listing;
  std::string special;
  if (in_tree && !special_flow_file(search, special).empty()) return;
  auto kept = [&](const FoundEntry& entry) {
    return entry.directory || (in_tree && wildcard_match(flow_file_pattern, entry.name));
  };
  const std::vector<FoundEntry>& entries = search.entries();
  walked.entries.reserve(static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), kept)));
  for (const FoundEntry& entry : entries) {
    if (kept(entry)) walked.entries.push_back(entry);
  }
  walked.taken_at = walk_began;
  walked.kept = true;
}

// Adds every directory of the listing of `parent` that joins the tree, and
// keeps the listing for the flow-file index. Returns ok, or the error code
// of a listing that failed.
Status add_found(FileSystem& fs, Reporter& reporter, Witnesses& witnesses, OutboundDirList& list, int parent,
                 bool show, std::int64_t walk_began) {
  DirSearch search(fs);
  // Beside OUTBOUND only names that may be zone directories are looked at.
  // In the tree one listing serves the walk and the flow-file index: the
  // directories, and the flow files however they are marked.
  bool above = parent == outbound_above;
  std::string pattern = above ? list.zone_base + ".???" : std::string("*.*");
  SearchFilter filter = above ? SearchFilter::with_directories : SearchFilter::flow_tree;
  bool found = search.find_first_in(tree_handle(list, parent), pattern, filter);
  if (!found && !above && search.entry_failed()) {
    // A hidden name that only a flow search looks up cannot be: the walk
    // goes on without it, and the index's own listing reports it when a
    // look-up needs the flow files.
    filter = SearchFilter::with_directories;
    found = search.find_first_in(tree_handle(list, parent), pattern, filter);
  }
  if (!found && !search.error().ok()) return search.error();
  if (above || filter == SearchFilter::flow_tree) keep_listing(list, parent, search, walk_began);
  if (!found) return Status();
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
    FileStatus opened;
    switch (open_found(fs, tree_handle(list, parent), entry, dir, why, &opened)) {
      case DirOpen::gone: continue;
      case DirOpen::failed: stop_outbound_unreadable(reporter, path, why);
      // Not a stop: a stranger's link must not stop every run. The session
      // logs it once it has begun.
      case DirOpen::refused: note_unread(list, path, why); continue;
      case DirOpen::opened: break;
    }
    add_to_tree(list, parent, entry, std::move(dir));
    list.listings.emplace_back().status = opened;
    if (show) witnesses.tell(WalkAdded{path});
  } while (search.find_next());
  return Status();
}

}  // namespace

bool joins_tree(const OutboundDirList& tree, int parent, const FoundEntry& entry) {
  if (!is_walked(entry)) return false;
  if (parent == outbound_above && !is_zone_name(entry.name, tree.zone_base)) return false;
  DirIdentity identity{entry.device, entry.inode};
  // Reached before under another path (a symbolic link), or tidied.
  return tree.present.count(identity) == 0 && tree.tidied.count(identity) == 0;
}

std::string untrusted_link(std::uint64_t owner) {
  return "a symbolic link owned by user " + std::to_string(owner) +
         ", neither root nor the user Kelpie runs as";
}

namespace {

constexpr std::string_view withheld_text = ", who owns the directory it lies in, could not read it";

}  // namespace

std::string withheld_entry(std::uint64_t owner) {
  return "user " + std::to_string(owner) + std::string(withheld_text);
}

std::string note_unread(OutboundDirList& tree, const std::string& path, const std::string& why) {
  std::string line = "Not read: " + visible(path) + ": " + why;
  if (tree.unread.empty()) {
    tree.unread = line;
    tree.unread_withheld = why.ends_with(withheld_text);
  }
  return line;
}

void tell_unread(Reporter& reporter, OutboundDirList& tree) {
  if (tree.unread.empty() || tree.unread_told) return;
  tree.unread_told = true;
  reporter.report(tree.unread);
}

DirOpen open_found(FileSystem& fs, DirHandle& parent, const FoundEntry& entry,
                   std::unique_ptr<DirHandle>& dir, std::string& why, FileStatus* status) {
  // A link is followed only where its owner, and that of every link on the
  // way its target leads, has no less power than the run: nobody's link
  // must lead a run as root into a directory only root may read.
  LinkCheck link;
  Status error = fs.open_directory_checked_at(parent, entry.name, dir, link);
  if (error.ok() && !link.trusted) {
    why = untrusted_link(link.owner);
    return DirOpen::refused;
  }
  if (error.ok() && link.withheld_from != 0) {
    why = withheld_entry(link.withheld_from);
    return DirOpen::refused;
  }
  if (error.kind() == ErrorKind::not_found) return DirOpen::gone;
  FileStatus own;
  FileStatus& opened = status != nullptr ? *status : own;
  if (error.ok()) error = fs.directory_status(*dir, opened);
  if (!error.ok()) {
    why = error.text();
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

void build_outbound_list(FileSystem& fs, Clock& clock, const Settings& settings, Reporter& reporter,
                         Witnesses& witnesses, OutboundDirList& list, bool show) {
  list = OutboundDirList{};
  list.dirs.assign(1, settings.outbound_dir);
  if (show) {
    witnesses.tell(Text{Stream::standard_output, "\nReading all directories in Outbound...\n"});
    witnesses.tell(WalkBegins{});
  }
  // Without an OUTBOUND there is no tree to walk: searching the empty path
  // would walk whatever directory the program happens to be started in.
  if (settings.outbound_dir.empty()) return;

  // Every directory's status is taken after this, and before its listing.
  std::int64_t walk_began = clock.wall_ns();
  open_root(fs, reporter, list);
  list.tidied = tidied_directories(fs, settings);
  open_above(fs, list);
  if (list.above && !add_found(fs, reporter, witnesses, list, outbound_above, show, walk_began).ok()) {
    list.above.reset();
    list.above_listing = WalkListing{};
  }

  // The list holds the whole tree, however large: a directory left out would
  // hide its flow files, and the files they name would be moved away. Every
  // directory stays open (one descriptor each) for the flow-file search.
  for (std::size_t reading = 0; reading < list.dirs.size(); ++reading) {
    Status error = add_found(fs, reporter, witnesses, list, static_cast<int>(reading), show, walk_began);
    if (!error.ok()) stop_outbound_unreadable(reporter, list.dirs[reading], error.text());
  }
  if (show) witnesses.tell(WalkEnded{});
}

}  // namespace kelpie
