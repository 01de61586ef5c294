// Placeholder until the inbound scan lands.
#include "scan/inbound.h"
namespace kelpie {
bool next_inbound_file(Run&) { return false; }
void process_inbounds(Run&) {}
}  // namespace kelpie
