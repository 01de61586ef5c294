// The moves the scan plans ahead, as the journal records them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelpie {

/// One move as the journal records it.
struct MoveRecord {
  long move = 0;            ///< the move's number in its run, from 1 (0: not journalled)
  std::string inbound;      ///< the source's directory, as configured
  std::string name;         ///< the file's name as the directory held it
  std::string target;       ///< the target directory, as configured
  std::string target_name;  ///< the name the file takes there
  FileStatus source;        ///< the file before the move: size, time, identity
  std::uint64_t target_device = 0;  ///< the target directory's device
  std::string replaced;     ///< the older file the move replaces, or empty
  std::uint64_t replaced_size = 0;
  bool kept = false;        ///< the name was taken: the file takes a numbered one
};

/// Who keeps the begin records of the moves the scan plans: a run that
/// moves has one (its journal), so that a group of moves costs one sync.
class MovePlanner {
 public:
  virtual ~MovePlanner() = default;
  /// Numbers `records` and writes their begin records, synced together,
  /// before any of their files is touched. A planned record serves its
  /// move only when the move turns out exactly as planned.
  virtual void plan_moves(std::vector<MoveRecord>& records) = 0;
  /// True when a planned record waits for the file `name` of `inbound`.
  virtual bool planned(const std::string& inbound, const std::string& name) const = 0;
  /// Ends every planned record that no move used: the file stayed.
  virtual void retire_planned() = 0;
};

}  // namespace kelpie
