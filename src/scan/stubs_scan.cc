// Placeholder until the scan lands.
#include "scan/flow.h"
#include "scan/inbound.h"
#include "scan/mover.h"
#include "scan/outbound.h"
namespace kelpie {
// Leaves the Run as it was, so nothing is added to it.
void build_outbound_list(Run&) {}
bool next_flow_file(Run&) { return false; }
int search_flow_file(Run&) { return 1; }
int move_file(Run&, const std::string&, const std::string&) { return 1; }
// A loop that runs while this returns true never enters its body.
bool next_inbound_file(Run&) { return false; }
void process_inbounds(Run&) {}
}  // namespace kelpie
