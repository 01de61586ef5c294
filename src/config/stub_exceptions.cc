// Placeholder until the exception list lands.
#include "config/exceptions.h"
namespace kelpie {
void read_exceptions(Run&) {}
void is_exception(Run&) {}
}  // namespace kelpie
