// The decision to move a file looked at once more right before the move,
// and while its node is busy.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "scan/outbound_list.h"
#include "witness/event.h"

namespace kelpie {

class FlowIndex;

/// How long a busy node is waited for, at most, before its files are left
/// for the next run (KELPIE_BUSY_WAIT_MS, in milliseconds, overrides it).
inline constexpr std::int64_t busy_wait_default_ms = 10'000;
/// How often a busy node is looked at again while it is waited for.
inline constexpr std::int64_t busy_poll_ms = 100;
/// How many bounds a run waits for busy nodes in all: once they are spent,
/// a file whose node is busy is left for the next run at once.
inline constexpr std::int64_t busy_wait_bounds_per_run = 6;

/// A node whose busy flag stands: its outbound directory, and the flag's
/// name without its extension, letters a to z upper-cased. An empty name
/// stands for every node of a directory that cannot be listed.
using BusyNode = std::pair<DirIdentity, std::string>;

/// What a run keeps of its waits for busy nodes.
struct BusyWaits {
  /// Nodes whose flag outlived a whole bound in this run: a file one of them
  /// may queue is left for the next run without waiting again.
  std::set<BusyNode> outlived;
  /// The milliseconds this run waited for busy nodes so far.
  std::int64_t waited_ms = 0;
};

/// What the last look right before a move found.
enum class LastLook {
  move_on,  ///< no flow file names the file, and its node is not busy
  queued,   ///< a flow file names it now: it stays
  busy      ///< its node is still busy after the bound: it is left for the next run
};

/// Before the file in hand, which no flow file named, is made ready to be
/// moved: looks it up once more (`queued_now`, a fresh look at every flow
/// file), and while a busy flag stands beside a flow file that changed
/// (`busy`, see busy_nodes) waits, up to the bound, and looks again, on
/// `clock`, telling `witnesses` before the first wait. A flag that outlived
/// the bound before in this run (`waits`), or a run that spent its budget of
/// waits, leaves the file for the next run without a wait.
LastLook last_look(Clock& clock, Witnesses& witnesses, BusyWaits& waits,
                   const std::function<bool()>& queued_now,
                   const std::function<std::set<BusyNode>()>& busy);

/// The nodes whose busy flag (the flow file's name with the extension .bsy,
/// in any case) stands beside a flow file of the index that changed during
/// the run or shortly before it, with a directory of such flow files that
/// cannot be listed as a whole directory's node. Flags beside unchanged
/// flow files do not count. Empty when no node is busy, or without an
/// `index`. The flags are looked for in the directories of `tree`.
std::set<BusyNode> busy_nodes(FileSystem& fs, const OutboundDirList& tree, const FlowIndex* index);

}  // namespace kelpie
