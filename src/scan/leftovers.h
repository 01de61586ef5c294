// What a run that was killed in the middle of a move left behind.
#pragma once

#include "config/settings.h"
#include "platform/held_dirs.h"
#include "witness/reporter.h"

namespace kelpie {

/// With moving on, mends what a killed run left in the directories this run
/// holds (`held`, by the paths `settings` names): a file under a claim name in an inbound goes back
/// under the name the claim records, when that name is free (it is the file itself, never a copy),
/// and stays with a log line when it is taken, when the claim records no name, or when the rename
/// fails; a temporary copy left in the move or a sub-move directory is removed, unless a running
/// program is still making it. Every step is reported through `reporter`.
void mend_leftovers(FileSystem& fs, const Settings& settings, HeldDirs& held, Reporter& reporter);

}  // namespace kelpie
