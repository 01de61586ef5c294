// The run context, made where every part of it is known: the scan's state
// and the witnesses of the console.
#include <memory>

#include "app/display.h"
#include "console/console.h"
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
      output_witness(std::make_unique<OutputWitness>(screen)) {
  witnesses.add(*output_witness);
  witnesses.add(account);
  witnesses.add(log_witness);
  witnesses.add(journal_witness);
  // Headless nothing is drawn, so nothing is kept for a display either.
  if (screen.renders()) show_on_screen(*this);
}

Run::~Run() = default;

}  // namespace kelpie
