// POSIX helpers that more than one platform operation needs (the terminal
// too), and the mover's rename and the steps of its copy (see
// move_by_copy.h) behind FileSystem's rename_file and copy_file. Directories are given as open descriptors, names as single
// entries of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "platform/move_by_copy.h"
#include "platform/platform.h"

namespace kelpie {

/// Writes all `size` bytes of `data` to `fd`. Returns false, with errno set,
/// when a write fails.
bool write_all(int fd, const char* data, std::size_t size);

/// The descriptor of the directory `dir`, which the POSIX file system opened.
int descriptor_of(DirHandle& dir);

/// FileSystem::rename_file on POSIX, in the directories open as `from_dir`
/// and `to_dir`.
int posix_rename_file(int from_dir, const std::string& from, int to_dir, const std::string& to,
                      const std::string& older);

/// FileSystem::copy_steps on POSIX, in the directories open as `from_dir`
/// and `to_dir`.
std::unique_ptr<CopySteps> posix_copy_steps(int from_dir, const std::string& from, int to_dir,
                                            const std::string& to, const std::string& older);

/// FileSystem::copy_file on POSIX: move_by_copy over its steps here, with
/// the places where tests act (and the caller's give_up among them).
CopyOutcome posix_copy_file(int from_dir, const std::string& from, int to_dir,
                            const std::string& to, const std::string& older,
                            const CopyHooks& hooks = {});

/// FileSystem::remove_stale_copy on POSIX.
int posix_remove_stale_copy(int dir, const std::string& name);

/// Who other than root and one user may write a file, by its permission
/// bits or its access ACL (named users, named groups, the owning group, all
/// as the mask lets them; others).
struct ForeignWriter {
  enum Kind { none, user, group, everyone } kind = none;
  unsigned id = 0;  ///< the user's or the group's id
};

/// True for the type of a file system (statfs's f_type) that keeps who may
/// write a file beyond its permission bits and its POSIX ACL, in rights of
/// its own (NFSv4, SMB, AFS) or decided by a server or daemon (FUSE, 9P):
/// where it keeps no POSIX ACL, its permission bits do not tell.
bool posix_rights_beyond_mode_bits(std::uint64_t type);

/// Fills `writer` for the open file `fd` whose status is `st`: a user other
/// than root and `user`, a group other than group 0, or every user that may
/// write it. The owner is the caller's to judge. Returns 0, or the errno
/// value of a reading of its ACL that leaves the answer unknown (a file
/// without one beyond its bits, or on a file system without ACLs whose
/// bits tell, is answered by the bits; ENOTSUP for one whose bits do not).
int posix_other_writer(int fd, const struct stat& st, unsigned user, ForeignWriter& writer);

/// What posix_open_root_alone wants at the end of the path.
enum class WalkEnd { directory, file, any };

/// Opens `path` (relative to the working directory, or absolute) part by
/// part from "/", each directory without following a link and checked on
/// its descriptor: root's, and writable by no other user (group 0 may; a
/// sticky directory only on the way, for the root-owned entry in it). A
/// symbolic link is followed only where nobody but root can change it (in
/// such a directory, or root's own in a sticky one), and its target is
/// walked the same way. The end must be root's alone as well: a directory
/// (`directory`: `fd` open for reading, or by its path alone with `by_path`
/// where it may only be entered), a file opened for reading (`file`), or
/// either held by its path alone (`any`). Returns 0 with `fd` open (the
/// caller's); `EPERM` with `found` filled for a path that fails the rule or
/// cannot be examined; else the errno value of the open, `found` empty
/// (ENOENT: a part does not exist; ENOTDIR: a file on the way).
int posix_open_root_alone(const std::string& path, WalkEnd end, int& fd, bool& by_path,
                          ForeignPath& found);

/// Opens `name` (a name, or a path relative to it) in the directory `at`
/// part by part, following a symbolic link only when root or this process's
/// user owns it, and walking its target the same way: a directory (for
/// reading, or by its path alone with `by_path` where it may only be
/// entered) with `directory`, else a file for reading (non-blocking). A
/// link of another owner is not followed: 0 is returned with `fd` -1 and
/// `refused_owner` its owner. Returns 0 with `fd` open (the caller's), or
/// the errno value; `linked` tells whether a link was followed on the way.
int posix_open_chased(int at, const std::string& name, bool directory, int& fd, bool& by_path,
                      unsigned& refused_owner, bool& linked);

/// Run as root: the owner of the directory `dir` when that is a user other
/// than root who could not read the entry of it that is open as `fd`
/// (status `st`), nor for a directory enter it, else 0 in `owner`. Judged as
/// the system judges that user: by the entry's owner, group or others' bits,
/// or its access ACL, with the groups the user has at a login (an ACL of a
/// form not known withholds it). Returns 0 or the errno value.
int posix_withheld_from_owner(int dir, int fd, const struct stat& st, unsigned& owner);

/// FileSystem::only_root_can_change on POSIX.
bool posix_only_root_can_change(const std::string& path, ForeignPath& found);

}  // namespace kelpie
