// Placeholder until the flow-file search lands.
#include "scan/flow.h"
namespace kelpie {
bool next_flow_file(Run&) { return false; }
int search_flow_file(Run&) { return 1; }
}  // namespace kelpie
