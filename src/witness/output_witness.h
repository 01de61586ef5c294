// The console's plain output as a witness of the run.
#pragma once

#include "witness/event.h"

namespace kelpie {

class Console;

/// The console's plain output: text for standard output and standard error,
/// the bell, and the full screen back at a stop and at the end.
class OutputWitness : public Witness {
 public:
  explicit OutputWitness(Console& console) : console_(console) {}
  void tell(const Event& event) override;

 private:
  Console& console_;
};

}  // namespace kelpie
