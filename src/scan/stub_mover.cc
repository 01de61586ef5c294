// Placeholder until the mover lands.
#include <string>
#include "scan/mover.h"
namespace kelpie {
int move_file(Run&, const std::string&, const std::string&) { return 1; }
}  // namespace kelpie
