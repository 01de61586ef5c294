#include "config/name_compare.h"

namespace kelpie {

namespace {

// Bytes above 127 are left alone: their case depends on a code page.
char fold_a_to_z(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool names_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_a_to_z(a[i]) != fold_a_to_z(b[i])) return false;
  }
  return true;
}

}  // namespace kelpie
