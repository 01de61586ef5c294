// The decision to move a file looked at once more right before the move,
// and while its node is busy.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kelpie {

struct Run;

/// How long a busy node is waited for, at most, before its files are left
/// for the next run (KELPIE_BUSY_WAIT_MS, in milliseconds, overrides it).
inline constexpr std::int64_t busy_wait_default_ms = 10'000;
/// How often a busy node is looked at again while it is waited for.
inline constexpr std::int64_t busy_poll_ms = 100;

/// Looks scan.current_name up once more in every flow file as they stand
/// now (the index brought up to date first). Returns true when one names it.
bool queued_now(Run& run);

/// What the last look right before a move found.
enum class LastLook {
  move_on,  ///< no flow file names the file, and its node is not busy
  queued,   ///< a flow file names it now: it stays
  busy      ///< its node is still busy after the bound: it is left for the next run
};

/// Before the file in hand, which no flow file named, is made ready to be
/// moved: looks it up once more, and while a busy flag stands beside a flow
/// file that changed (see busy_flag_stands) waits, up to the bound, and
/// looks again.
LastLook last_look(Run& run);

/// The last word on a move, asked right before the rename, or by a copy
/// across file systems right before its source goes: a flow file names the
/// file now, by a fresh look.
CopyGiveUp give_up_when_queued(Run& run);

/// True when a busy flag (the flow file's name with the extension .bsy, in
/// any case) stands beside a flow file of the index that changed during the
/// run or shortly before it, or when such a directory cannot be listed.
/// Flags beside unchanged flow files do not count.
bool busy_flag_stands(Run& run);

}  // namespace kelpie
