/*
 * Compares the directories to tidy with the outbound tree by device and inode instead of by path
 * text, so different spellings or links leading to one directory still match. tree_overlap
 * collects the identities of the outbound and its zone directories, then climbs from each inbound
 * looking for one of them, and afterwards looks for that inbound among the outbound's own parents.
 * The first hit ends the search and becomes the message, its line number found through the
 * configuration record. A directory whose status cannot be read yields no identities and so
 * matches nothing.
 */
#include "config/layout.h"

#include <cstdint>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "platform/names.h"
#include "witness/visible.h"

namespace kelpie {

namespace {

using Identity = std::pair<std::uint64_t, std::uint64_t>;

// How many parents are followed at most: deeper than any real tree, and a
// bound whatever the file system answers.
constexpr int deepest = 256;

// `dir` and every directory above it, by identity, from ".." to "..": a
// link on the way is followed to where it leads, as the run's own opening
// of the directory is.
std::vector<Identity> self_and_parents(FileSystem& fs, const std::string& dir) {
  std::vector<Identity> found;
  std::string path = dir.empty() ? std::string(".") + path_separator : dir;
  if (!ends_in_separator(path)) path += path_separator;
  for (int depth = 0; depth < deepest; ++depth) {
    FileStatus status;
    if (!fs.status(path, status).ok()) break;
    Identity identity{status.device, status.inode};
    if (!found.empty() && found.back() == identity) break;  // the root is its own parent
    found.push_back(identity);
    // The path grows, "/a/b/" to "/a/b/../", and is not cut back as text, which would give the
    // wrong parent where b is a link.
    path += "..";
    path += path_separator;
  }
  return found;
}

// The outbound directory and the zone directories beside it.
std::set<Identity> tree_roots(FileSystem& fs, const std::string& outbound) {
  std::set<Identity> roots;
  std::vector<Identity> own = self_and_parents(fs, outbound);
  // Only the directory itself, not its parents: an inbound beside the outbound shares those and
  // would be reported wrongly.
  if (!own.empty()) roots.insert(own.front());
  // Without its trailing separators "/mail/outbound/" splits into the parent "/mail/" and the base
  // "outbound"; with them the base would be empty.
  std::string bare = outbound;
  while (!bare.empty() && is_path_separator(bare.back())) bare.pop_back();
  std::string parent = directory_part(bare);
  std::string base = name_part(bare);
  std::vector<ListedEntry> entries;
  if (base.empty() || !fs.list_directory(parent.empty() ? "." : parent, entries).ok()) return roots;
  for (const ListedEntry& entry : entries) {
    if (!is_zone_name(entry.name, base)) continue;
    FileStatus status;
    if (fs.status(parent + entry.name, status).ok() && status.directory) {
      roots.insert({status.device, status.inode});
    }
  }
  return roots;
}

// A directive as written, and its line: "INBOUND /x (line 3)".
std::string written(const ConfigRecord& record, std::string_view keyword, int nth, const std::string& dir) {
  return std::string(keyword) + " " + visible(dir) + " (line " +
         std::to_string(directive_line(record, keyword, nth)) + ")";
}

}  // namespace

bool is_zone_name(std::string_view name, std::string_view base) {
  // The exact length, 8 + 4 for "outbound.002", also keeps the indexing below within the name.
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

int directive_line(const ConfigRecord& record, std::string_view keyword, int nth) {
  int line = 0;
  int seen = 0;
  for (const ConfigDirective& directive : record.directives) {
    // Directives skipped because their list was full have no values; passing over them keeps `nth`
    // in step with the index in inbound_dirs.
    if (directive.values.empty() || !equal_folded(directive.keyword.word, keyword)) continue;
    // A negative `nth` never equals `seen`, so the loop runs on and the last match's line remains.
    if (nth < 0) line = directive.keyword.line;
    if (seen++ == nth) return directive.keyword.line;
  }
  return line;
}

std::string tree_overlap(FileSystem& fs, const Settings& settings, const ConfigRecord& record) {
  if (settings.outbound_dir.empty()) return {};
  std::set<Identity> roots = tree_roots(fs, settings.outbound_dir);
  std::vector<Identity> above_outbound = self_and_parents(fs, settings.outbound_dir);
  for (int i = 0; i < settings.inbound_count(); ++i) {
    const std::string& dir = settings.inbound_dirs[static_cast<std::size_t>(i)];
    std::vector<Identity> above = self_and_parents(fs, dir);
    for (const Identity& identity : above) {
      if (roots.count(identity) == 0) continue;
      return config_place(settings, directive_line(record, "INBOUND", i)) + "INBOUND " + visible(dir) +
             " lies inside the outbound tree of " + written(record, "OUTBOUND", -1, settings.outbound_dir) +
             ": the mail queued there would be moved";
    }
    // An empty chain has no front() to compare with.
    if (above.empty()) continue;
    for (const Identity& identity : above_outbound) {
      if (identity != above.front()) continue;
      return config_place(settings, directive_line(record, "OUTBOUND", -1)) + "OUTBOUND " +
             visible(settings.outbound_dir) + " lies inside " + written(record, "INBOUND", i, dir) +
             ": the tree whose flow files keep mail queued must lie apart from the directories to tidy";
    }
  }
  return {};
}

}  // namespace kelpie
