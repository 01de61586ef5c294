// The exception table: the names that the exception file declares, found
// once at start-up in the inbound directories.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace kelpie {

/// A pattern of the exception file and how many names it found.
struct ExceptionPattern {
  std::string word;
  long matches = 0;  ///< files it matched in all inbound directories together
  int line = 0;      ///< its line in the exception file
};

/// The file names declared as exceptions: every match of every pattern is
/// counted, in the order found, and a name is held once however often it is
/// found, so that the table costs no more than the files it names.
class ExceptionTable {
 public:
  /// How many of the last names found are kept for the screen: more than
  /// its message window shows.
  static constexpr std::size_t kept_last = 32;

  /// Adds one match, `name` as the directory search gave it.
  void add(const std::string& name);
  /// Adds one more match of a name the table holds already: counted and
  /// kept among the last names, without a look-up.
  void add_again(const std::string& name);
  /// True when `name` equals a declared name, case folded as the system
  /// folds names.
  bool declares(const std::string& name) const;
  /// Adds a pattern of the exception file that names no subdirectory,
  /// folded as the system folds names (fold_case): a
  /// file of the inbound that it matches when the file is decided is an
  /// exception too, however late it arrived.
  void add_name_pattern(const std::string& pattern) { name_patterns_.push_back(pattern); }
  /// True when `name`, the name of a file of an inbound directory, is an
  /// exception now: a declared name, or one that a pattern matches.
  bool declares_now(const std::string& name) const;
  /// The number of matches, a name found twice counted twice.
  int exception_count() const { return static_cast<int>(count_); }
  /// The last names found, in the order found, at most kept_last of them.
  std::vector<std::string> last_names() const;

  std::vector<ExceptionPattern> patterns;  ///< the exception file's words, in file order

 private:
  long count_ = 0;
  std::array<std::string, kept_last> last_;  ///< a ring: match n is at n % kept_last
  std::unordered_set<std::string> folded_;   ///< every name found, folded as the system folds names
  std::vector<std::string> name_patterns_;   ///< the patterns without a directory part, folded
};

}  // namespace kelpie
