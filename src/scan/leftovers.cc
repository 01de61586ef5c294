#include "scan/leftovers.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "platform/names.h"
#include "scan/stops.h"

namespace kelpie {

namespace {

// The hidden entries of `dir` whose names begin with `prefix`. An inbound
// that cannot be listed stops the run, as it would stop the scan; a move
// directory that cannot be listed has nothing this run can mend (and no file
// is moved there unless its names can be listed).
std::vector<std::string> entries_named(FileSystem& fs, Reporter& reporter, HeldDir& dir,
                                       std::string_view prefix, bool inbound) {
  std::vector<ListedEntry> listing;
  std::vector<std::string> names;
  if (Status error = fs.list_directory_at(*dir.handle, listing); !error.ok()) {
    if (inbound) stop_inbound_unreadable(reporter, dir.path, error);
    return names;
  }
  for (const ListedEntry& entry : listing) {
    if (entry.name.starts_with(prefix)) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end(), search_order_less);  // in the order the scan takes names
  return names;
}

void put_back_claims(FileSystem& fs, Reporter& reporter, HeldDir& inbound) {
  for (const std::string& claim : entries_named(fs, reporter, inbound, claim_prefix, true)) {
    std::string name;
    if (!claimed_name(claim, name)) continue;
    if (name.empty()) {
      reporter.report("Left after an interrupted move, its name was not kept : ", claim);
      continue;
    }
    Status renamed = fs.rename_file(*inbound.handle, claim, *inbound.handle, name, "");
    if (renamed.ok()) {
      reporter.report("Put back after an interrupted move : ", name);
    } else if (renamed.code() == name_taken_code(false)) {
      reporter.report("Left after an interrupted move, its name is taken : ", claim);
    } else {
      reporter.report("Left after an interrupted move, return code = " + std::to_string(renamed.code()) + " : ",
                      claim);
    }
  }
}

void remove_stale_copies(FileSystem& fs, Reporter& reporter, HeldDir& dir) {
  for (const std::string& copy : entries_named(fs, reporter, dir, copy_prefix, false)) {
    Status removed = fs.remove_stale_copy(*dir.handle, copy);
    if (removed.ok()) {
      reporter.report("Removed an unfinished copy : ", dir.path + copy);
    } else if (removed.kind() != ErrorKind::not_found) {
      reporter.report("Left an unfinished copy, return code = " + std::to_string(removed.code()) + " : ",
                      dir.path + copy);
    }
  }
}

}  // namespace

void mend_leftovers(FileSystem& fs, const Settings& settings, HeldDirs& held, Reporter& reporter) {
  if (!settings.moving) return;
  // A directory named twice is mended once.
  std::set<const HeldDir*> done;
  for (const std::string& path : settings.inbound_dirs) {
    HeldDir* inbound = held.held(path);
    if (inbound && done.insert(inbound).second) put_back_claims(fs, reporter, *inbound);
  }
  std::vector<const std::string*> targets{&settings.move_dir};
  for (const SubmoveEntry& entry : settings.submoves) targets.push_back(&entry.dir);
  for (const std::string* path : targets) {
    HeldDir* dir = held.held(*path);
    if (dir && done.insert(dir).second) remove_stale_copies(fs, reporter, *dir);
  }
}

}  // namespace kelpie
