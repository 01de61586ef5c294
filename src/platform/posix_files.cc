#include "platform/posix_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/names.h"

namespace kelpie {

namespace {

// The directory that holds `path`, in a form open() takes ("." for a bare name).
std::string parent_of(const std::string& path) {
  std::string dir = directory_part(path);
  return dir.empty() ? std::string(".") : dir;
}

// renameat2 refuses to replace; file systems that lack the flag answer
// EINVAL (or an old kernel ENOSYS), and then a hard link, which refuses to
// replace as well, stands in for the rename.
int rename_exclusive(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (link(from, to) != 0) return errno;
  if (unlink(from) != 0) {
    int code = errno;
    unlink(to);  // the file stays under its old name only
    return code;
  }
  return 0;
}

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

  // O_NONBLOCK: a name swapped for a FIFO since the search must not hang
  // the run. Returns 0 or the errno value.
  int open_file(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) return errno;
    return look();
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

  // `path` names the held file.
  bool is_at(const std::string& path) const {
    struct stat now;
    return stat(path.c_str(), &now) == 0 && same_inode(now, seen_);
  }

  int fd() const { return fd_; }
  const struct stat& seen() const { return seen_; }

 private:
  int fd_ = -1;
  bool leased_ = false;
  struct stat seen_ {};
};

// Puts the replacing file `from` under `to`. With `older` of exactly the
// name `to`, one rename replaces it; with `older` differing in case, the new
// file takes its name first and the older one goes afterwards. Returns 0 or
// the errno value.
int replace_older(const char* from, const std::string& to, const std::string& older) {
  if (older.empty()) return rename_exclusive(from, to.c_str());
  if (name_part(older) == name_part(to)) return rename(from, to.c_str()) == 0 ? 0 : errno;
  if (int code = rename_exclusive(from, to.c_str())) return code;
  unlink(older.c_str());  // the new file stands; a failure leaves both names
  return 0;
}

// A private hidden name in the directory of `path`, beginning with `prefix`.
std::string private_name(const std::string& path, const char* prefix) {
  static unsigned counter = 0;
  return directory_part(path) + prefix + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Moves the source across file systems. The bytes go into a file without a name in the
// target's directory (O_TMPFILE), or under a hidden temporary name where
// the file system has no unnamed files, which is named only once it is
// complete and durable, and only then is the source deleted. Whatever fails,
// the destructor leaves nothing behind but the untouched source under its
// own name (or, when a new file took that name meanwhile, under the claimed
// name, beside its complete copy).
class Copier {
 public:
  Copier(const std::string& from, const std::string& to, const std::string& older,
         const CopyHooks& hooks)
      : from_(from), to_(to), older_(older), hooks_(hooks) {}
  ~Copier() {
    if (copy_ >= 0) close(copy_);
    if (!temp_name_.empty()) unlink(temp_name_.c_str());
    if (!claim_.empty()) put_back();
  }
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  CopyOutcome run() {
    if (int code = hold_.open_file(from_)) return {code, 0};
    if (!S_ISREG(hold_.seen().st_mode)) return {EINVAL, 0};
    if (int code = hold_.take_lease()) return {code, 0};
    if (int code = copy_and_name()) return {code, 0};
    return {0, delete_source()};
  }

 private:
  int copy_and_name() {
    mode_t mode = hold_.seen().st_mode & 0777;  // never set-id bits on a copy
    if (int code = open_copy(mode)) return code;
    long long copied = 0;
    if (int code = copy_bytes(copied)) return code;
    if (int code = seal_copy(mode)) return code;
    if (hooks_.after_bytes) hooks_.after_bytes();
    if (copied != hold_.seen().st_size || !hold_.unchanged() || !hold_.is_at(from_)) return EBUSY;
    if (int code = give_name()) return code;
    sync_directory(to_);
    return 0;
  }

  int open_copy(mode_t mode) {
    std::string dir = parent_of(to_);
    copy_ = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode | S_IWUSR);
    if (copy_ >= 0) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    // A hidden name, which every directory search passes over.
    std::string name = (dir == "." ? std::string() : dir) + ".kelpie-copy-XXXXXX";
    copy_ = mkostemp(name.data(), O_CLOEXEC);
    if (copy_ < 0) return errno;
    temp_name_ = name;
    return 0;
  }

  // A writer that opens the file breaks the lease: the copy gives up at once
  // so that the writer need not wait.
  int copy_bytes(long long& copied) {
    static thread_local char buffer[1 << 16];
    for (;;) {
      if (hold_.broken()) return EBUSY;
      ssize_t n = ::read(hold_.fd(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      if (!write_all(copy_, buffer, static_cast<std::size_t>(n))) return errno;
      copied += n;
    }
  }

  // Root keeps the source's owner and group, so that the mailer's user can
  // still read its file; the owner is set before the mode, as a change of
  // owner may clear mode bits.
  int seal_copy(mode_t mode) {
    const struct stat& source = hold_.seen();
    if (geteuid() == 0 && fchown(copy_, source.st_uid, source.st_gid) != 0) return errno;
    if (fchmod(copy_, mode) != 0) return errno;
    timespec times[2] = {source.st_atim, source.st_mtim};
    if (futimens(copy_, times) != 0) return errno;
    if (fsync(copy_) != 0) return errno;
    return 0;
  }

  int give_name() {
    if (older_.empty()) {
      if (int code = temp_name_.empty() ? link_unnamed(to_) : link_temp_name()) return code;
      // A source that cannot be claimed stays alone: the copy's name goes.
      if (int code = claim()) {
        unname();
        return code;
      }
      return 0;
    }
    // Replacing: the copy gets a hidden name of its own first, and the
    // source is claimed before the older file goes, so that a source that
    // cannot be deleted (an inbound the run may not write) leaves the older
    // file untouched.
    if (temp_name_.empty()) {
      std::string name = private_name(to_, ".kelpie-copy-");
      if (int code = link_unnamed(name)) return code;
      temp_name_ = name;
    }
    if (int code = claim()) return code;
    if (int code = replace_older(temp_name_.c_str(), to_, older_)) return code;
    temp_name_.clear();
    return 0;
  }

  int link_unnamed(const std::string& name) {
    std::string fd_path = "/proc/self/fd/" + std::to_string(copy_);
    if (linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    // No /proc: name the file through its descriptor.
    if (linkat(copy_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
  }

  // File systems without hard links (FAT) take a rename that refuses to
  // replace instead; the destructor then has no temporary name to remove.
  int link_temp_name() {
    if (link(temp_name_.c_str(), to_.c_str()) == 0) return 0;
    int code = errno;
    if (code != EPERM && code != EOPNOTSUPP && code != ENOSYS) return code;
    if (renameat2(AT_FDCWD, temp_name_.c_str(), AT_FDCWD, to_.c_str(), RENAME_NOREPLACE) != 0) {
      return code;
    }
    temp_name_.clear();
    return 0;
  }

  // The copy stands under its name and the source is claimed: renamed to a
  // private hidden name in its own directory, so that a writer that opens
  // its path from then on makes a new file, and the delete can only hit the
  // file that was copied. A writer that opened it just before the claim
  // waits for the lease, and would write into a file without a name if it
  // were deleted now: then it goes back to its name, and the file is in both
  // places.
  int delete_source() {
    if (hooks_.before_delete) {
      if (int code = hooks_.before_delete()) return code;
    }
    if (hold_.broken()) return EBUSY;
    if (unlink(claim_.c_str()) != 0) return errno;
    claim_.clear();
    sync_directory(from_);
    return 0;
  }

  // Removes the name the copy was given, when it still names the copy.
  void unname() {
    struct stat copy, named;
    if (fstat(copy_, &copy) == 0 && stat(to_.c_str(), &named) == 0 && same_inode(copy, named)) {
      unlink(to_.c_str());
    }
  }

  // Renames the source to a private hidden name, when it is still the file
  // copied, unchanged. Returns 0, EBUSY when the file changed or a writer
  // opened it (it is then put back), or the errno value of the rename.
  int claim() {
    if (!hold_.unchanged() || !hold_.is_at(from_)) return EBUSY;
    std::string name = private_name(from_, ".kelpie-claim-");
    if (int code = rename_exclusive(from_.c_str(), name.c_str())) return code;
    claim_ = name;
    // The rename itself changed the change time; size, modification time
    // and the lease still tell a writer.
    struct stat now;
    if (stat(claim_.c_str(), &now) != 0 || !same_inode(now, hold_.seen()) || hold_.broken() ||
        now.st_size != hold_.seen().st_size || !same_time(now.st_mtim, hold_.seen().st_mtim)) {
      return EBUSY;
    }
    return 0;
  }

  // Gives the claimed source its name again, never replacing a file that a
  // writer made under that name meanwhile: then it keeps the claimed name.
  void put_back() {
    if (rename_exclusive(claim_.c_str(), from_.c_str()) == 0) claim_.clear();
  }

  // The name must survive a crash too; a directory that cannot be synced
  // (some file systems refuse) does not undo a copy that is already named.
  static void sync_directory(const std::string& path) {
    int fd = open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
  }

  const std::string& from_;
  const std::string& to_;
  const std::string& older_;
  const CopyHooks& hooks_;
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
// the names alone, as a rename needs no read permission.
int posix_rename_file(const std::string& from, const std::string& to, const std::string& older) {
  SourceHold hold;
  int code = hold.open_file(from);
  if (code != 0 && code != EACCES) return code;
  bool held = code == 0;
  if (held) {
    if (int lease = hold.take_lease()) return lease;
  }
  if (held && (!hold.unchanged() || !hold.is_at(from))) return EBUSY;
  return replace_older(from.c_str(), to, older);
}

CopyOutcome posix_copy_file(const std::string& from, const std::string& to,
                            const std::string& older, const CopyHooks& hooks) {
  return Copier(from, to, older, hooks).run();
}

}  // namespace kelpie
