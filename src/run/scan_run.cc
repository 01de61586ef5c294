/*
 * Lends the members of a run to the scan's own types and functions, which take them one by one
 * instead of the whole run.
 */
#include "run/scan_run.h"

#include "run/run.h"
#include "scan/outbound.h"
#include "scan/scan_state.h"

namespace kelpie {

ScanParts scan_parts(Run& run) {
  // get() only lends the journal: the run must keep it while these parts are in use.
  return ScanParts{run.fs, run.clock, run.settings, run.exceptions,
                   run.held_dirs, run.reporter, run.witnesses, run.journal.get(),
                   run.own_files, run.scan, run.watcher, run.move_watcher};
}

Mover run_mover(Run& run) {
  return Mover(run.fs, run.clock, run.settings, run.held_dirs, run.own_files, run.reporter,
               run.witnesses, run.scan.targets, run.move_watcher);
}

void build_outbound_list(Run& run, bool show) {
  build_outbound_list(run.fs, run.clock, run.settings, run.reporter, run.witnesses, run.outbound,
                      show);
}

int move_file(Run& run, const std::string& source, const std::string& target) {
  // The mover is a temporary that lasts for this one move.
  return move_code(run_mover(run).move(source, target));
}

}  // namespace kelpie
