// Comparing file names and configuration words the way the program does
// everywhere: only the letters a to z are folded.
#pragma once

#include <string_view>

namespace kelpie {

/// True when `a` and `b` are equal once the letters a to z are folded to
/// upper case; every other byte must match exactly.
bool names_equal_folded(std::string_view a, std::string_view b);

}  // namespace kelpie
