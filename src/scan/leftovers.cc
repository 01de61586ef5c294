#include "scan/leftovers.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "platform/names.h"
#include "run/held_dirs.h"
#include "run/report.h"
#include "run/run.h"
#include "scan/scan_state.h"
#include "scan/inbound.h"

namespace kelpie {

namespace {

// The hidden entries of `dir` whose names begin with `prefix`. An inbound
// that cannot be listed stops the run, as it would stop the scan; a move
// directory that cannot be listed has nothing this run can mend (and no file
// is moved there unless its names can be listed).
std::vector<std::string> entries_named(Run& run, HeldDir& dir, std::string_view prefix,
                                       bool inbound) {
  std::vector<ListedEntry> listing;
  std::vector<std::string> names;
  if (int error = run.fs.list_directory_at(*dir.handle, listing)) {
    if (inbound) stop_inbound_unreadable(run, dir.path, error);
    return names;
  }
  for (const ListedEntry& entry : listing) {
    if (entry.name.starts_with(prefix)) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end(), search_order_less);  // in the order the scan takes names
  return names;
}

void put_back_claims(Run& run, HeldDir& inbound) {
  for (const std::string& claim : entries_named(run, inbound, claim_prefix, true)) {
    std::string name;
    if (!claimed_name(claim, name)) continue;
    if (name.empty()) {
      report(run, "Left after an interrupted move, its name was not kept : ", claim);
      continue;
    }
    int code = run.fs.rename_file(*inbound.handle, claim, *inbound.handle, name, "");
    if (code == 0) {
      report(run, "Put back after an interrupted move : ", name);
    } else if (code == name_taken_code(false)) {
      report(run, "Left after an interrupted move, its name is taken : ", claim);
    } else {
      report(run, "Left after an interrupted move, return code = " + std::to_string(code) + " : ",
             claim);
    }
  }
}

void remove_stale_copies(Run& run, HeldDir& dir) {
  for (const std::string& copy : entries_named(run, dir, copy_prefix, false)) {
    int code = run.fs.remove_stale_copy(*dir.handle, copy);
    if (code == 0) {
      report(run, "Removed an unfinished copy : ", dir.path + copy);
    } else if (error_kind(code) != ErrorKind::not_found) {
      report(run, "Left an unfinished copy, return code = " + std::to_string(code) + " : ",
             dir.path + copy);
    }
  }
}

}  // namespace

void mend_leftovers(Run& run) {
  if (!run.settings.moving) return;
  // A directory named twice is mended once.
  std::set<const HeldDir*> done;
  for (const std::string& path : run.settings.inbound_dirs) {
    HeldDir* inbound = held_directory(run, path);
    if (inbound && done.insert(inbound).second) put_back_claims(run, *inbound);
  }
  std::vector<const std::string*> targets{&run.settings.move_dir};
  for (const SubmoveEntry& entry : run.settings.submoves) targets.push_back(&entry.dir);
  for (const std::string* path : targets) {
    HeldDir* dir = held_directory(run, *path);
    if (dir && done.insert(dir).second) remove_stale_copies(run, *dir);
  }
}

}  // namespace kelpie
