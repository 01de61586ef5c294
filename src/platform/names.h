// Names compared and upper-cased as the program's file system does it:
// only the letters a to z fold, every other byte stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace kelpie {

/// `c` with a to z turned into A to Z.
constexpr char fold_letter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/// True when `a` and `b` are equal with a to z folded.
constexpr bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_letter(a[i]) != fold_letter(b[i])) return false;
  }
  return true;
}

/// The directory part of `path`: up to and including its last '/', or
/// empty for a bare name.
inline std::string directory_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

/// The name part of `path`: what follows its last '/'.
inline std::string name_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

/// Upper-cases the letters a to z of `text` in place.
inline void upper_case_letters(std::string& text) {
  for (char& c : text) c = fold_letter(c);
}

}  // namespace kelpie
