/*
 * Records a directory's status before a reading and later compares a fresh one, asking the system
 * only when neither watch nor `recent` decides.
 */
#include "platform/read_mark.h"

namespace kelpie {

Status ReadMark::take_status(FileSystem& fs, DirHandle& dir, std::int64_t read_at) {
  Status taken = fs.directory_status(dir, status);
  if (!taken.ok()) status = FileStatus{};
  // Computed after the reset above, so a failed call leaves no flag from an earlier reading.
  recent = racy(status, read_at);
  return taken;
}

bool ReadMark::unchanged_in_place(FileSystem& fs, DirHandle& dir) const {
  if (watched()) return true;
  if (recent) return false;
  FileStatus now;
  return fs.directory_status_in_place(dir, status, now).ok() && same_state(now, status);
}

}  // namespace kelpie
