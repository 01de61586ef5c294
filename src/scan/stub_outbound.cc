// Placeholder until the outbound walk lands.
#include "scan/outbound.h"
namespace kelpie {
void build_outbound_list(Run&) {}
}  // namespace kelpie
