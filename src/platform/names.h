// Names compared and upper-cased as the program's file system does it:
// only the letters a to z fold, every other byte stays as it is.
#pragma once

#include <cstddef>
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

#ifdef _WIN32
/// The separator the program puts between a directory and a name.
inline constexpr char path_separator = '\\';
#else
/// The separator the program puts between a directory and a name.
inline constexpr char path_separator = '/';
#endif

/// True when `c` ends a directory in a path: '/' everywhere, and on Windows
/// also '\\' and the colon of a drive letter ("C:name").
constexpr bool is_path_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

/// True when Windows takes `path` from a current directory other than the
/// process's own working directory: a drive letter without a separator
/// after it ("Z:", "Z:dir"), which the system resolves against the last
/// directory used on that drive, or a rooted path without its drive
/// ("\dir", "/dir"), resolved on the drive of the working directory. Written
/// for Windows paths; "\\server\share" is neither.
constexpr bool drive_relative(std::string_view path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  char drive = fold_letter(path.empty() ? '\0' : path[0]);
  if (path.size() >= 2 && path[1] == ':' && drive >= 'A' && drive <= 'Z') {
    return path.size() == 2 || !separator(path[2]);
  }
  return !path.empty() && separator(path[0]) && (path.size() == 1 || !separator(path[1]));
}

/// `path` with every separator written as the program writes it: on
/// Windows each '/' becomes '\' (so "//?/C:/x" is "\\?\C:\x"); elsewhere
/// `path` as it is.
inline std::string with_own_separators(std::string path) {
#ifdef _WIN32
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return path;
}

/// Where the directory part of `path` ends: one past its last separator,
/// or 0 for a bare name.
constexpr std::size_t name_start(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (is_path_separator(path[i - 1])) return i;
  }
  return 0;
}

/// The directory part of `path`: up to and including its last separator,
/// or empty for a bare name.
inline std::string directory_part(std::string_view path) {
  return std::string(path.substr(0, name_start(path)));
}

/// The name part of `path`: what follows its last separator.
inline std::string name_part(std::string_view path) { return std::string(path.substr(name_start(path))); }

/// True when `dir` is empty or already ends in a separator, so that a name
/// can be put directly behind it. A bare drive ("C:") counts as ending in
/// one only for putting a name behind it, not as a stored directory.
constexpr bool ends_in_separator(std::string_view dir) {
  return !dir.empty() && dir.back() != ':' && is_path_separator(dir.back());
}

/// The beginning of the hidden name under which a move across file systems
/// holds its source between naming the copy and deleting the source.
inline constexpr std::string_view claim_prefix = ".kelpie-claim-";
/// The beginning of the hidden name of a copy that is not complete yet.
inline constexpr std::string_view copy_prefix = ".kelpie-copy-";
/// The longest name, in bytes, that a directory entry may have.
inline constexpr std::size_t longest_name = 255;

/// The claim name of the file `name` for the process `process` and its
/// `serial`-th claim: claim_prefix, both numbers in decimal with '-' between
/// them, then '-' and `name` when the whole fits in longest_name, else
/// nothing more (the name is then not recorded, never cut).
inline std::string claim_name(unsigned long process, unsigned long serial, std::string_view name) {
  std::string claim =
      std::string(claim_prefix) + std::to_string(process) + "-" + std::to_string(serial);
  if (!name.empty() && claim.size() + 1 + name.size() <= longest_name) {
    claim += '-';
    claim += name;
  }
  return claim;
}

/// True when `entry` is a claim name as claim_name makes them; `name` is then
/// the name it records, or empty when it records none.
inline bool claimed_name(std::string_view entry, std::string& name) {
  name.clear();
  if (entry.substr(0, claim_prefix.size()) != claim_prefix) return false;
  std::size_t at = claim_prefix.size();
  for (int number = 0; number < 2; ++number) {
    std::size_t digits = at;
    while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9') ++at;
    if (at == digits) return false;
    if (number == 0) {
      if (at == entry.size() || entry[at] != '-') return false;
      ++at;
    }
  }
  if (at == entry.size()) return true;
  if (entry[at] != '-' || at + 1 == entry.size()) return false;
  name = std::string(entry.substr(at + 1));
  return true;
}

/// Upper-cases the letters a to z of `text` in place.
inline void upper_case_letters(std::string& text) {
  for (char& c : text) c = fold_letter(c);
}

}  // namespace kelpie
