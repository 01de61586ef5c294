// The journal as a witness of the run's moves.
#pragma once

#include <memory>

#include "scan/move_planner.h"
#include "witness/event.h"

namespace kelpie {

class FileSystem;
class HeldDirs;
class Journal;

/// Records the run's moves in its journal (when the run keeps one): a move
/// about to begin is recorded before it, and its end after it, with the
/// status of the file as it then stands in the target.
class JournalWitness : public Witness {
 public:
  /// Records in `journal` (null while the run keeps none), taking the
  /// targets' status through the directories `dirs` holds.
  JournalWitness(const std::shared_ptr<Journal>& journal, HeldDirs& dirs, FileSystem& fs)
      : journal_(journal), dirs_(dirs), fs_(fs) {}
  void tell(const Event& event) override;

 private:
  const std::shared_ptr<Journal>& journal_;
  HeldDirs& dirs_;
  FileSystem& fs_;
  MoveRecord pending_;  // the move begun and not yet ended (its move is 0: none)
};

}  // namespace kelpie
