#include "platform/posix_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/names.h"

namespace kelpie {

namespace {

// renameat2 refuses to replace; file systems that lack the flag answer
// EINVAL (or an old kernel ENOSYS), and then a hard link, which refuses to
// replace as well, stands in for the rename (linkat without
// AT_SYMLINK_FOLLOW links an entry itself, never what it leads to).
int rename_exclusive(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return errno;
  if (unlinkat(from_dir, from.c_str(), 0) != 0) {
    int code = errno;
    unlinkat(to_dir, to.c_str(), 0);  // the file stays under its old name only
    return code;
  }
  return 0;
}

// The code for an entry that is to be moved but is no regular file: ELOOP
// for a symbolic link (as an open that refuses to follow it says), EINVAL
// for anything else (a directory, a FIFO, a device, a socket).
int not_regular_code(const struct stat& st) { return S_ISLNK(st.st_mode) ? ELOOP : EINVAL; }

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A lease break is announced with SIGIO, whose default action ends the
// process. The break is read back with F_GETLEASE instead, so the signal is
// ignored (unless someone installed a handler of their own).
void ignore_lease_signal() {
  static const bool done = [] {
    struct sigaction old {};
    if (sigaction(SIGIO, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGIO, &ignore, nullptr);
    }
    return true;
  }();
  (void)done;
}

// The source of a move, held open for reading. A read lease, where the
// system grants one, tells that no other process has the file open for
// writing, and it is broken (and shows so) the moment one opens it for
// writing or truncates it; that writer waits until the lease is given up,
// so it cannot write a byte while the file is moved.
class SourceHold {
 public:
  SourceHold() = default;
  ~SourceHold() {
    if (fd_ >= 0) close(fd_);
  }
  SourceHold(const SourceHold&) = delete;
  SourceHold& operator=(const SourceHold&) = delete;

  // Looks at the entry `name` of `dir` without following a link, and opens
  // it when it is a regular file: O_NOFOLLOW, so that a link put in its
  // place meanwhile is not opened either, O_NONBLOCK and O_NOCTTY, so that a
  // FIFO or a terminal swapped in cannot hang the run or become its own.
  // Returns 0; ELOOP or EINVAL when it is no regular file; EBUSY when what
  // opened is not what was looked at; or the errno value. On EACCES (another
  // owner's file) the file is not open, but what was looked at is known.
  int open_file(int dir, const std::string& name) {
    if (fstatat(dir, name.c_str(), &seen_, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISREG(seen_.st_mode)) return not_regular_code(seen_);
    fd_ = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd_ < 0) return errno;
    struct stat opened;
    if (fstat(fd_, &opened) != 0) return errno;
    if (!S_ISREG(opened.st_mode)) return not_regular_code(opened);
    if (!same_inode(opened, seen_)) return EBUSY;
    seen_ = opened;
    return 0;
  }

  // Takes the read lease. Returns EAGAIN when the file is open for writing
  // elsewhere, else 0; where the lease is not granted for another reason
  // (another owner, a file system without leases) the move goes on with the
  // checks alone.
  int take_lease() {
    ignore_lease_signal();
    if (fcntl(fd_, F_SETLEASE, F_RDLCK) == 0) {
      leased_ = true;
      return 0;
    }
    return errno == EAGAIN ? EAGAIN : 0;
  }

  // Records the file's state as it is now, for unchanged(). Returns 0 or the
  // errno value.
  int look() { return fstat(fd_, &seen_) == 0 ? 0 : errno; }

  // A writer opened the file since the lease was taken.
  bool broken() const { return leased_ && fcntl(fd_, F_GETLEASE) != F_RDLCK; }

  // The file's size and times are those last seen and nobody broke the lease.
  bool unchanged() const {
    struct stat now;
    if (fstat(fd_, &now) != 0 || broken()) return false;
    return now.st_size == seen_.st_size && same_time(now.st_mtim, seen_.st_mtim) &&
           same_time(now.st_ctim, seen_.st_ctim);
  }

  // The entry `name` of `dir` is the held file itself (not a link to it).
  bool is_at(int dir, const std::string& name) const {
    struct stat now;
    return fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
           same_inode(now, seen_);
  }

  int fd() const { return fd_; }
  const struct stat& seen() const { return seen_; }

 private:
  int fd_ = -1;
  bool leased_ = false;
  struct stat seen_ {};
};

// Puts the replacing entry `from` of `from_dir` under `to` in `to_dir`.
// With `older` of exactly the name `to`, one rename replaces it; with
// `older` differing in case, the new file takes its name first and the
// older one goes afterwards. Returns 0 or the errno value.
int replace_older(int from_dir, const std::string& from, int to_dir, const std::string& to,
                  const std::string& older) {
  if (older.empty()) return rename_exclusive(from_dir, from, to_dir, to);
  if (older == to) return renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
  if (int code = rename_exclusive(from_dir, from, to_dir, to)) return code;
  unlinkat(to_dir, older.c_str(), 0);  // the new file stands; a failure leaves both names
  return 0;
}

unsigned long next_serial() {
  static unsigned long serial = 0;
  return ++serial;
}

// A private hidden name for a copy in the making.
std::string copy_name() {
  return std::string(copy_prefix) + std::to_string(getpid()) + "-" + std::to_string(next_serial());
}

// Writes the entries of the directory `dir` to disk, so that a name given or
// taken survives a crash. Returns 0, or the errno value; a file system that
// cannot sync a directory at all says EINVAL, and has nothing more to write.
int sync_directory(int dir) {
  if (fsync(dir) == 0 || errno == EINVAL) return 0;
  return errno;
}

// Opens a new file for writing in the directory `dir`: one without a name
// (O_TMPFILE), or under a hidden temporary name, given in `temp`, where the
// file system has no unnamed files (a name that a run of a process of the
// same number left is passed by). Returns the descriptor, or -1 with the
// errno value in `error`.
int open_new_file(int dir, mode_t mode, std::string& temp, int& error) {
  temp.clear();
  int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode | S_IWUSR);
  if (fd >= 0) return fd;
  error = errno;
  if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return -1;
  // A hidden name, which every directory search passes over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = copy_name();
    fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      temp = name;
      return fd;
    }
    error = errno;
    if (error != EEXIST) return -1;
  }
  return -1;
}

// Gives the file without a name open as `fd` the name `name` in `dir`,
// never replacing an entry. Returns 0 or the errno value.
int link_descriptor(int fd, int dir, const std::string& name) {
  std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, fd_path.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  // No /proc: name the file through its descriptor.
  if (linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

// The steps of a move by copy on POSIX (see move_by_copy). The bytes go
// into a file without a name in the target's directory (O_TMPFILE), or under
// a hidden temporary name where the file system has no unnamed files, which
// is named only once it is complete and durable. A copy that has a
// temporary name is locked for as long as it is made, so that a later run
// tells a copy a killed run left from one in the making. The source is held
// open and leased, and claimed (renamed to a private hidden name in its own
// directory) before it goes, so that a writer that opens its path from then
// on makes a new file, and the delete can only hit the file that was copied.
class PosixCopySteps : public CopySteps {
 public:
  PosixCopySteps(int from_dir, const std::string& from, int to_dir, const std::string& to,
                 const std::string& older)
      : from_dir_(from_dir), from_(from), to_dir_(to_dir), to_(to), older_(older) {}
  ~PosixCopySteps() override {
    if (!temp_name_.empty()) unlinkat(to_dir_, temp_name_.c_str(), 0);
    if (copy_ >= 0) close(copy_);
    if (!claim_.empty()) put_back();
  }
  PosixCopySteps(const PosixCopySteps&) = delete;
  PosixCopySteps& operator=(const PosixCopySteps&) = delete;

  Status hold_source() override {
    if (int code = hold_.open_file(from_dir_, from_)) return Status::of(code);
    return Status::of(hold_.take_lease());
  }

  // Naming the copy refuses a taken name.
  Status target_free() override { return {}; }

  Status open_copy() override {
    int error = 0;
    copy_ = open_new_file(to_dir_, mode(), temp_name_, error);
    if (copy_ < 0) return Status::of(error);
    flock(copy_, LOCK_EX | LOCK_NB);  // a new file: nobody else holds it
    return {};
  }

  Status copy_bytes(std::uint64_t& copied) override {
    return Status::of(copy_held(copy_, true, copied));
  }

  Status seal_copy() override { return Status::of(seal(copy_, mode())); }

  Status source_unchanged(std::uint64_t copied) override {
    bool same = copied == static_cast<std::uint64_t>(hold_.seen().st_size) && hold_.unchanged() &&
                hold_.is_at(from_dir_, from_);
    return Status::of(same ? 0 : EBUSY);
  }

  // Replacing, the copy gets a hidden name of its own first, and the source
  // is claimed before the older file goes, so that a source that cannot be
  // deleted (an inbound the run may not write) leaves the older file
  // untouched.
  Status stage_copy() override {
    if (older_.empty()) {
      return Status::of(temp_name_.empty() ? link_unnamed(to_) : link_temp_name());
    }
    for (int attempt = 0; attempt < 100 && temp_name_.empty(); ++attempt) {
      std::string name = copy_name();
      int code = link_unnamed(name);
      if (code != 0 && code != EEXIST) return Status::of(code);
      if (code == 0) temp_name_ = name;
    }
    return Status::of(temp_name_.empty() ? EEXIST : 0);
  }

  // Renames the source to its claim name, which records its own name so
  // that a run killed before the delete leaves what the next run needs to
  // put it back, when it is still the file copied, unchanged. Fails with
  // EBUSY when the file changed or a writer opened it (it is then put
  // back), or the errno value of the rename.
  Status claim_source() override {
    if (!hold_.unchanged() || !hold_.is_at(from_dir_, from_)) return Status::of(EBUSY);
    std::string name = claim_name(static_cast<unsigned long>(getpid()), next_serial(), from_);
    if (int code = rename_exclusive(from_dir_, from_, from_dir_, name)) return Status::of(code);
    claim_ = name;
    // The rename itself changed the change time; size, modification time
    // and the lease still tell a writer.
    struct stat now;
    if (fstatat(from_dir_, claim_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_inode(now, hold_.seen()) || hold_.broken() || now.st_size != hold_.seen().st_size ||
        !same_time(now.st_mtim, hold_.seen().st_mtim)) {
      return Status::of(EBUSY);
    }
    return {};
  }

  // A hidden name is the destructor's to remove.
  void unstage_copy() override {
    if (older_.empty()) unname_copy();
  }

  Status name_copy() override {
    if (older_.empty()) return {};
    if (int code = replace_older(to_dir_, temp_name_, to_dir_, to_, older_)) return Status::of(code);
    temp_name_.clear();
    return {};
  }

  Status sync_target() override { return Status::of(sync_directory(to_dir_)); }

  bool unname_copy() override {
    if (copy_named() != 0) return true;
    return unlinkat(to_dir_, to_.c_str(), 0) == 0;
  }

  // A writer that opened the source just before the claim waits for the
  // lease, and would write into a file without a name if it were deleted
  // now: then it goes back to its name, and the file is in both places. A
  // copy that another process removed or replaced meanwhile fails the move
  // (ENOENT, or EBUSY for another file under its name), and the source goes
  // back.
  Status copy_stands(bool& lost) override {
    lost = false;
    if (hold_.broken()) return Status::of(EBUSY);
    int code = copy_named();
    lost = code != 0;
    return Status::of(code);
  }

  Status delete_source() override {
    if (unlinkat(from_dir_, claim_.c_str(), 0) != 0) return Status::of(errno);
    claim_.clear();
    return {};
  }

  bool copy_still_named() override { return copy_named() == 0; }

  // Under its own name, or, when a new file took that name meanwhile, under
  // a claim name, which the next run puts back once the name is free.
  Status write_back(std::string& name) override {
    std::string temp;
    int error = 0;
    int fd = open_new_file(from_dir_, mode(), temp, error);
    if (fd < 0) return Status::of(error);
    std::uint64_t copied = 0;
    error = copy_held(fd, false, copied);
    if (error == 0) error = seal(fd, mode());
    for (int attempt = 0; error == 0 && attempt < 2 && name.empty(); ++attempt) {
      std::string wanted =
          attempt == 0 ? from_ : claim_name(static_cast<unsigned long>(getpid()), next_serial(), from_);
      int code = temp.empty() ? link_descriptor(fd, from_dir_, wanted)
                              : rename_exclusive(from_dir_, temp, from_dir_, wanted);
      if (code == 0) {
        name = wanted;
        temp.clear();
      } else if (code != EEXIST || attempt == 1) {
        error = code;
      }
    }
    if (!temp.empty()) unlinkat(from_dir_, temp.c_str(), 0);
    close(fd);
    if (error == 0) error = sync_directory(from_dir_);
    return Status::of(error);
  }

  Status sync_source() override { return Status::of(sync_directory(from_dir_)); }

 private:
  mode_t mode() const { return hold_.seen().st_mode & 0777; }  // never set-id bits on a copy

  // The held source's bytes from its start into `to`. A writer that opens
  // the file breaks the lease: with `give_way` the copy gives up at once so
  // that the writer need not wait.
  int copy_held(int to, bool give_way, std::uint64_t& copied) {
    static thread_local char buffer[1 << 16];
    copied = 0;
    for (;;) {
      if (give_way && hold_.broken()) return EBUSY;
      ssize_t n = pread(hold_.fd(), buffer, sizeof buffer, static_cast<off_t>(copied));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      if (!write_all(to, buffer, static_cast<std::size_t>(n))) return errno;
      copied += static_cast<std::uint64_t>(n);
    }
  }

  // Gives the new file `fd` the source's mode and times and brings it to the
  // disk. Root keeps the source's owner and group, so that the mailer's user
  // can still read its file; the owner is set before the mode, as a change
  // of owner may clear mode bits.
  int seal(int fd, mode_t mode) {
    const struct stat& source = hold_.seen();
    if (geteuid() == 0 && fchown(fd, source.st_uid, source.st_gid) != 0) return errno;
    if (fchmod(fd, mode) != 0) return errno;
    timespec times[2] = {source.st_atim, source.st_mtim};
    if (futimens(fd, times) != 0) return errno;
    if (fsync(fd) != 0) return errno;
    return 0;
  }

  int link_unnamed(const std::string& name) { return link_descriptor(copy_, to_dir_, name); }

  // File systems without hard links (FAT) take a rename that refuses to
  // replace instead; the destructor then has no temporary name to remove.
  int link_temp_name() {
    if (linkat(to_dir_, temp_name_.c_str(), to_dir_, to_.c_str(), 0) == 0) return 0;
    int code = errno;
    if (code != EPERM && code != EOPNOTSUPP && code != ENOSYS) return code;
    if (renameat2(to_dir_, temp_name_.c_str(), to_dir_, to_.c_str(), RENAME_NOREPLACE) != 0) {
      return code;
    }
    temp_name_.clear();
    return 0;
  }

  // 0 when the entry `to_` of the target's directory is the copy, with a
  // name; ENOENT when there is none; EBUSY when it is another file.
  int copy_named() const {
    struct stat copy, named;
    if (fstat(copy_, &copy) != 0) return errno;
    if (fstatat(to_dir_, to_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return same_inode(copy, named) && copy.st_nlink > 0 ? 0 : EBUSY;
  }

  // Gives the claimed source its name again, never replacing a file that a
  // writer made under that name meanwhile: then it keeps the claim name.
  void put_back() {
    if (rename_exclusive(from_dir_, claim_, from_dir_, from_) == 0) claim_.clear();
  }

  // The names are the steps' own: they may outlive the caller's strings.
  const int from_dir_;
  const std::string from_;
  const int to_dir_;
  const std::string to_;
  const std::string older_;
  SourceHold hold_;
  int copy_ = -1;
  std::string temp_name_;
  std::string claim_;
};

}  // namespace

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // no progress: never spin
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The source is held and leased as for a copy; a source that cannot be
// opened for reading (another owner's file) is renamed with the checks of
// its entry alone, as a rename needs no read permission. Either way the
// entry is checked to be the regular file looked at right before the rename.
int posix_rename_file(int from_dir, const std::string& from, int to_dir, const std::string& to,
                      const std::string& older) {
  SourceHold hold;
  int code = hold.open_file(from_dir, from);
  if (code != 0 && code != EACCES) return code;
  if (code == 0) {
    if (int lease = hold.take_lease()) return lease;
    if (!hold.unchanged()) return EBUSY;
  }
  if (!hold.is_at(from_dir, from)) return EBUSY;
  return replace_older(from_dir, from, to_dir, to, older);
}

CopyOutcome posix_copy_file(int from_dir, const std::string& from, int to_dir,
                            const std::string& to, const std::string& older,
                            const CopyHooks& hooks) {
  PosixCopySteps steps(from_dir, from, to_dir, to, older);
  return move_by_copy(steps, !older.empty(), hooks);
}

std::unique_ptr<CopySteps> posix_copy_steps(int from_dir, const std::string& from, int to_dir,
                                            const std::string& to, const std::string& older) {
  return std::make_unique<PosixCopySteps>(from_dir, from, to_dir, to, older);
}

// A copy in the making is locked by the run that makes it; one whose lock
// can be taken was left by a run that ended. The entry is checked to be the
// file locked right before it goes.
int posix_remove_stale_copy(int dir, const std::string& name) {
  int fd = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return errno;
  struct stat opened, now;
  int code = 0;
  if (fstat(fd, &opened) != 0) {
    code = errno;
  } else if (!S_ISREG(opened.st_mode)) {
    code = EINVAL;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    code = errno == EAGAIN ? EWOULDBLOCK : errno;
  } else if (fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    code = errno;
  } else if (!same_inode(now, opened)) {
    code = EBUSY;
  } else if (unlinkat(dir, name.c_str(), 0) != 0) {
    code = errno;
  }
  close(fd);
  return code;
}

}  // namespace kelpie
