#include <set>
#include <string>

#include "platform/dir_search.h"
#include "platform/names.h"
#include "scan/flow_index.h"
#include "scan/recheck.h"

namespace kelpie {

namespace {

// The name without its extension (from the last dot on), letters a to z
// upper-cased: a node's flow files and its busy flag share it.
std::string node_key(const std::string& name) {
  std::string key = name.substr(0, name.rfind('.'));
  upper_case_letters(key);
  return key;
}

}  // namespace

std::set<BusyNode> busy_nodes(FileSystem& fs, const OutboundDirList& tree, const FlowIndex* index) {
  std::set<BusyNode> busy;
  if (index == nullptr) return busy;
  const std::vector<KnownFlowDir>& dirs = index->dirs();
  for (std::size_t i = 0; i < dirs.size() && i < tree.handles.size(); ++i) {
    const DirIdentity& identity = tree.places[i].identity;
    std::set<std::string> changing;
    for (const KnownFlowFile& file : dirs[i].files) {
      if (file.changed) changing.insert(node_key(file.name));
    }
    if (changing.empty() || !tree.handles[i]) continue;
    DirSearch search(fs);
    if (!search.find_first_in(*tree.handles[i], "*.bsy", SearchFilter::with_directories)) {
      // A directory that cannot be listed may hold a flag.
      if (!search.error().ok()) busy.insert({identity, std::string()});
      continue;
    }
    for (const FoundEntry& entry : search.entries()) {
      std::string key = node_key(entry.name);
      if (changing.count(key) != 0) busy.insert({identity, key});
    }
  }
  return busy;
}

}  // namespace kelpie
