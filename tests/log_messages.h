// The log messages that an inbound file gets, by its fate, for the
// end-to-end tables of the real binary.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kelpie::test {

using Lines = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

/// The parts one after the other.
inline Lines join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

/// A file declared as an exception.
inline Lines exception(const std::string& name) {
  return {"##File in Inbound : " + name, "File is declared as an exception!"};
}

/// A file looked up in the flow files.
inline Lines scanned(const std::string& name) {
  return {"##File in Inbound : " + name, "File is NOT declared as an exception!",
          "Scanning .?lo files for : " + name};
}

/// A file that a flow file names.
inline Lines named(const std::string& name) { return join({scanned(name), {"File found in .?LO File!"}}); }

/// A file that no flow file names, moved to `target`.
inline Lines unnamed(const std::string& name, const std::string& target) {
  return join({scanned(name), {"File NOT found in .?LO File!", "Moving file to " + target}});
}

inline const std::string move_failed = "!!ERROR: ERROR WHILE MOVING FILES!";
inline const std::string hint = "Perhaps file with same name exists!";
inline const std::string overwriting = "Filename already exists in movedir.OVERWRITING";

}  // namespace kelpie::test
