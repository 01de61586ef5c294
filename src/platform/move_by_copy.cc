#include "platform/move_by_copy.h"

namespace kelpie {

namespace {

// The copy up to its name: complete, sealed, of an unchanged source, named
// with the source claimed. `given_up` tells that the caller gave the move up.
Status copy_and_name(CopySteps& steps, const CopyHooks& hooks, bool& given_up) {
  if (Status s = steps.hold_source(); !s.ok()) return s;
  if (Status s = steps.target_free(); !s.ok()) return s;
  if (Status s = steps.open_copy(); !s.ok()) return s;
  std::uint64_t copied = 0;
  if (Status s = steps.copy_bytes(copied); !s.ok()) return s;
  if (Status s = steps.seal_copy(); !s.ok()) return s;
  if (hooks.after_bytes) hooks.after_bytes();
  if (Status s = steps.source_unchanged(copied); !s.ok()) return s;
  if (Status s = steps.stage_copy(); !s.ok()) return s;
  // A source that cannot be claimed, or that the caller keeps after all,
  // stays alone: the copy's name goes.
  Status s = steps.claim_source();
  if (s.ok() && hooks.give_up && hooks.give_up()) {
    given_up = true;
    s = Status::of(cancelled_code());
  }
  if (s.ok()) s = steps.name_copy();
  if (!s.ok()) steps.unstage_copy();
  return s;
}

}  // namespace

CopyOutcome move_by_copy(CopySteps& steps, bool replacing, const CopyHooks& hooks) {
  bool given_up = false;
  if (Status s = copy_and_name(steps, hooks, given_up); !s.ok()) return {s, Status(), given_up};
  // The copy's name may not survive a crash: the source stays. The copy
  // loses its name again unless that name was an older file's, which is
  // gone already: then it stays there, and the file is in both places.
  if (Status s = steps.sync_target(); !s.ok()) {
    if (!replacing && steps.unname_copy()) return {s, Status()};
    return {Status(), s};
  }
  if (hooks.before_delete) {
    if (Status s = hooks.before_delete(); !s.ok()) return {Status(), s};
  }
  bool lost = false;
  if (Status s = steps.copy_stands(lost); !s.ok()) {
    return lost ? CopyOutcome{s, Status()} : CopyOutcome{Status(), s};
  }
  if (Status s = steps.delete_source(); !s.ok()) return {Status(), s};
  // Nothing makes the look and the delete one step: a copy found gone right
  // after the delete is written back from the source, still held.
  CopyOutcome outcome;
  if (!steps.copy_still_named()) {
    outcome.copy_gone = true;
    outcome.remove = steps.write_back(outcome.written_back);
    if (outcome.remove.ok()) outcome.copy_gone = false;
    return outcome;
  }
  // A delete not on the disk comes back after a crash as the claimed file,
  // which the next run puts back: the file is then in both places.
  outcome.remove = steps.sync_source();
  return outcome;
}

}  // namespace kelpie
