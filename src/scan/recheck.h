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

/// Right before the file in hand, which no flow file named, is moved: looks
/// it up once more, and while a busy flag stands beside a flow file that
/// changed (see busy_flag_stands) waits, up to the bound, and looks again.
/// Returns true when the file stays after all, reported and counted: named
/// by a flow file now ("File was queued while being moved, it stays!"), or
/// its node still busy after the bound ("Node is busy, file left for the
/// next run!").
bool stays_after_all(Run& run);

/// The last word on a copy across file systems, asked right before its
/// source goes: a flow file names the file now.
CopyGiveUp give_up_when_queued(Run& run);

/// Reports and counts the file in hand as kept because a flow file named it
/// while it was being moved.
void keep_queued(Run& run);

/// True when a busy flag (the flow file's name with the extension .bsy, in
/// any case) stands beside a flow file of the index that changed during the
/// run or shortly before it, or when such a directory cannot be listed.
/// Flags beside unchanged flow files do not count.
bool busy_flag_stands(Run& run);

}  // namespace kelpie
