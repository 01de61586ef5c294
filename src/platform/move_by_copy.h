// A move across file systems by a copy and a delete of the source, written
// once over the steps each system takes its own way (CopySteps): the order
// of the steps, what a failure at each leaves, when the caller may give the
// move up, and the answer the mover gets (CopyOutcome).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/errors.h"
#include "platform/file_system.h"

namespace kelpie {

/// Places where a test acts inside move_by_copy.
struct CopyHooks {
  /// Runs once the copy's bytes are written and before the source is
  /// checked for changes (tests change the source there).
  std::function<void()> after_bytes;
  /// Runs before the source is deleted; a result that is not ok fails the
  /// delete with it.
  std::function<Status()> before_delete;
  /// The caller's own last word, as FileSystem::copy_file's `give_up`.
  CopyGiveUp give_up;
};

/// One move by copy as a system carries out its steps, for move_by_copy,
/// which calls them in order and each at most once. The object holds the
/// source, the copy and whatever names they have for now; destroyed, it
/// leaves nothing behind but the source under its name (or, where a new
/// file took that name meanwhile, under a claim name beside its copy) and,
/// once it stands, the copy under the target name.
class CopySteps {
 public:
  virtual ~CopySteps() = default;

  /// Opens the source, which must be a regular file, and from now on keeps
  /// writers out of it where the system can, or learns of them.
  virtual Status hold_source() = 0;
  /// Fails with the system's code for a taken name when the target name is
  /// taken and nothing is to be replaced, where the system is asked before
  /// the copy is made; elsewhere naming the copy refuses the name.
  virtual Status target_free() = 0;
  /// Makes the new file in the target's directory, without a name or under
  /// a hidden one.
  virtual Status open_copy() = 0;
  /// Copies every byte of the source into the copy; `copied` is their count.
  virtual Status copy_bytes(std::uint64_t& copied) = 0;
  /// Gives the copy the source's mode, owner and times, and brings it to
  /// the disk.
  virtual Status seal_copy() = 0;
  /// Fails when the source is no longer what was held: `copied` bytes, its
  /// times, its name.
  virtual Status source_unchanged(std::uint64_t copied) = 0;
  /// Gives the complete copy its first name: where nothing is replaced and
  /// the system can, the target name itself; else a hidden one.
  virtual Status stage_copy() = 0;
  /// Takes the source away from its name where a writer could still open
  /// it by that name (a claim name); nothing where the hold keeps writers
  /// out. Fails when it changed.
  virtual Status claim_source() = 0;
  /// After a failure once stage_copy named the copy: takes the target name
  /// from it again where stage_copy gave it that name.
  virtual void unstage_copy() = 0;
  /// Gives the copy the target name (where stage_copy has not), replacing
  /// the older file when there is one.
  virtual Status name_copy() = 0;
  /// Brings the target directory's new name to the disk.
  virtual Status sync_target() = 0;
  /// Removes the target name when it still names the copy. True when the
  /// name no longer names the copy.
  virtual bool unname_copy() = 0;
  /// Right before the source goes: fails when the copy may no longer stand
  /// under its name, with `lost` set when it surely does not (removed or
  /// replaced by another process) and clear when only the source changed or
  /// the copy could not be asked.
  virtual Status copy_stands(bool& lost) = 0;
  /// Deletes the source.
  virtual Status delete_source() = 0;
  /// Right after the source went: whether the copy still stands under the
  /// target name.
  virtual bool copy_still_named() = 0;
  /// With source and copy both gone: writes the source's bytes back into
  /// its own directory as a new, durable file; `name` is the name it took.
  virtual Status write_back(std::string& name) = 0;
  /// Brings the source directory's loss of the source to the disk.
  virtual Status sync_source() = 0;
};

/// Moves by copy through `steps`: the copy is complete, sealed and named
/// before the source goes, and the source goes only while the copy still
/// stands under its name. `replacing` tells that an older file goes to
/// make room for the copy (and so cannot come back once the copy took its
/// place). `hooks.give_up` is asked once the copy is complete and the
/// source claimed, before the copy takes the target name; when it says so,
/// the copy goes, the source keeps its name and the outcome is given up
/// with cancelled_code(). Returns as FileSystem::copy_file.
CopyOutcome move_by_copy(CopySteps& steps, bool replacing, const CopyHooks& hooks);

}  // namespace kelpie
