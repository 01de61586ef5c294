/*
 * Builds the run context, making scan_state before the references bound to it, and registers the
 * witnesses.
 */
#include "run/run.h"

#include "scan/scan_state.h"

namespace kelpie {

Run::Run(FileSystem& file_system, Clock& system_clock, Console& screen)
    : fs(file_system),
      clock(system_clock),
      console(screen),
      scan_state(std::make_unique<ScanState>(file_system)),
      scan(*scan_state),
      outbound(scan_state->outbound),
      output_witness(screen) {
  witnesses.add(output_witness);
  witnesses.add(account);
  witnesses.add(log_witness);
  witnesses.add(journal_witness);
}

// Defined here, where ScanState is complete, because unique_ptr must delete it.
Run::~Run() = default;

}  // namespace kelpie
