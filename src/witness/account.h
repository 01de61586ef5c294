// The closing account: what the run did with the files it saw.
#pragma once

#include "witness/event.h"

namespace kelpie {

/// What the scan did with the files it saw.
struct RunCounts {
  long seen = 0;        ///< files found in the inbound directories
  long exceptions = 0;  ///< declared as exceptions, kept
  long in_flow = 0;     ///< named in a flow file, kept
  long described = 0;   ///< described by a .tic in their inbound, kept
  long moved = 0;       ///< moved to their target
  long failed = 0;      ///< meant to be moved, but left where they were
  long not_moved = 0;   ///< would have been moved, but moving was off
  long too_young = 0;   ///< would have been moved, but younger than the age limit
  long busy = 0;        ///< would have been moved, but left while its node was busy
};

/// Counts the fates of the files as the scan tells them.
class Account : public Witness {
 public:
  void tell(const Event& event) override;
  const RunCounts& counts() const { return counts_; }

 private:
  RunCounts counts_;
  bool move_decided_ = false;  // the file in hand is to be moved
};

}  // namespace kelpie
