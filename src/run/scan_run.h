// The scan's parts as a run holds them: the inbound scan, the mover and the
// outbound walk, each given what it uses of the run.
#pragma once

#include <string>

#include "scan/inbound.h"
#include "scan/mover.h"

namespace kelpie {

struct Run;

/// What of `run` its inbound scan is given: the journal plans the moves
/// when the run keeps one.
ScanParts scan_parts(Run& run);

/// The mover of `run`, with what the run keeps of its moves.
Mover run_mover(Run& run);

/// Walks the tree of run.settings.outbound_dir into run.outbound (see the
/// build_outbound_list that this calls).
void build_outbound_list(Run& run, bool show = true);

/// Moves the file path `source` to the file path `target` with the run's
/// mover, for tools and tests that move a file outside a scan. Returns 0
/// when it was moved, 1 when not (or not completely), move_given_up when
/// its last word kept it (see move_code).
int move_file(Run& run, const std::string& source, const std::string& target);

}  // namespace kelpie
