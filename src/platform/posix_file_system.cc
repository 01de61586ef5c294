// The file system on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/names.h"
#include "platform/platform.h"
#include "platform/posix_files.h"

namespace kelpie {

namespace {

class FdReader : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { close(fd_); }
  long read(char* buffer, std::size_t size) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) {
        error_ = errno;
        return -1;
      }
    }
  }
  int error() const override { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// A directory held open by its descriptor. Only the descriptor is kept (no
// DIR stream with its buffer), so that a tree of thousands of directories
// costs one descriptor each and little memory.
class FdDir : public DirHandle {
 public:
  explicit FdDir(int descriptor) : fd(descriptor) {}
  ~FdDir() override { close(fd); }
  FdDir(const FdDir&) = delete;
  FdDir& operator=(const FdDir&) = delete;
  const int fd;
};

int fd_of(DirHandle& dir) { return static_cast<FdDir&>(dir).fd; }

// A directory that may be entered but not read (mode 0333, a drop box)
// is held by its path alone (O_PATH): names can still be looked at, opened,
// renamed and linked through it, and only its listing fails.
int open_dir_fd(int at, const std::string& path, std::unique_ptr<DirHandle>& dir) {
  dir.reset();
  const char* name = path.empty() ? "." : path.c_str();
  int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  dir = std::make_unique<FdDir>(fd);
  return 0;
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void fill_status(const struct stat& st, FileStatus& out) {
  out.directory = S_ISDIR(st.st_mode);
  out.regular = S_ISREG(st.st_mode);
  out.link = S_ISLNK(st.st_mode);
  out.read_only = false;  // permission bits are no read-only attribute
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.times_known = true;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified_ns = nanoseconds(st.st_mtim);
  out.changed_ns = nanoseconds(st.st_ctim);
}

EntryKind kind_of(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::regular;
    case DT_DIR: return EntryKind::directory;
    case DT_UNKNOWN:
    case DT_LNK: return EntryKind::unknown;  // a link counts as what it points to
    default: return EntryKind::other;
  }
}

// Reads the whole of the stream `d` into `entries`. Returns 0, or the errno
// value of a readdir that failed: the end of a listing and a failure both
// return null, and only errno tells them apart.
int read_entries(DIR* d, std::vector<ListedEntry>& entries) {
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (!e) return errno;
    ListedEntry entry{e->d_name, kind_of(e->d_type)};
    entry.hidden = e->d_name[0] == '.';
    entries.push_back(std::move(entry));
  }
}

// Lets the process hold as many descriptors as the system allows it: the
// outbound walk keeps one open for every directory of the tree. Failing
// that, the walk stops when it runs out, rather than searching less.
void raise_descriptor_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() { raise_descriptor_limit(); }
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;
  ~PosixFileSystem() override {
    for (const HeldLock& held : locks_) close(held.fd);
  }

  bool list_directory(const std::string& dir, std::vector<ListedEntry>& entries) override {
    entries.clear();
    std::unique_ptr<DirHandle> handle;
    return open_directory(dir, handle) == 0 && list_directory_at(*handle, entries) == 0;
  }

  bool status(const std::string& path, FileStatus& out) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    fill_status(st, out);
    return true;
  }

  std::unique_ptr<ByteReader> open_read(const std::string& path) override {
    // Non-blocking, so that a FIFO put in a file's place cannot stall the
    // run (it reads as empty, or fails); ordinary files ignore the flag. A
    // directory opens but fails at its first read. No fstat: this runs for
    // every flow file once per inbound file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    return std::make_unique<FdReader>(fd);
  }

  int open_directory(const std::string& path, std::unique_ptr<DirHandle>& dir) override {
    return open_dir_fd(AT_FDCWD, path, dir);
  }

  int open_directory_at(DirHandle& parent, const std::string& name,
                        std::unique_ptr<DirHandle>& dir) override {
    if (name.empty()) return ENOENT;  // never the parent itself
    return open_dir_fd(fd_of(parent), name, dir);
  }

  int list_directory_at(DirHandle& dir, std::vector<ListedEntry>& entries) override {
    entries.clear();
    // A stream on a duplicate, rewound: the held descriptor stays open when
    // the stream closes, and each listing starts at the beginning. A
    // directory held by its path alone is opened for reading through it.
    int held = fd_of(dir);
    int flags = fcntl(held, F_GETFL);
    int fd = flags >= 0 && (flags & O_PATH) ? openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                            : fcntl(held, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    DIR* d = fdopendir(fd);
    if (!d) {
      int error = errno;
      close(fd);
      return error;
    }
    rewinddir(d);
    int error = read_entries(d, entries);
    closedir(d);
    if (error != 0) entries.clear();
    return error;
  }

  int status_at(DirHandle& dir, const std::string& name, FileStatus& out) override {
    if (name.empty()) return ENOENT;
    struct stat st;
    if (fstatat(fd_of(dir), name.c_str(), &st, 0) != 0) return errno;
    fill_status(st, out);
    return 0;
  }

  std::string watch_path(DirHandle& dir) override {
    return "/proc/self/fd/" + std::to_string(fd_of(dir)) + "/";
  }

  int directory_status(DirHandle& dir, FileStatus& out) override {
    struct stat st;
    if (fstat(fd_of(dir), &st) != 0) return errno;
    fill_status(st, out);
    return 0;
  }

  int open_read_at(DirHandle& dir, const std::string& name,
                   std::unique_ptr<ByteReader>& file) override {
    file.reset();
    if (name.empty()) return ENOENT;
    // Non-blocking for the same reason as open_read.
    int fd = openat(fd_of(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    file = std::make_unique<FdReader>(fd);
    return 0;
  }

  bool append(const std::string& path, std::string_view text) override {
    // O_NONBLOCK: a FIFO without a reader fails the open instead of waiting
    // for one; O_NOCTTY: a terminal device never becomes the controlling one.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                  0666);
    if (fd < 0) return false;
    struct stat st;
    bool written = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                   write_all(fd, text.data(), text.size());
    // A close can report a write the file system could not keep (NFS, a
    // full quota); such a line is as lost as one whose write failed.
    bool closed = close(fd) == 0;
    return written && closed;
  }

  int lock_directory(const std::string& dir, bool shared) override {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) return close_with(fd, errno);
    // flock conflicts between two open descriptions even in one process, so
    // a directory named twice (or by a second path) keeps its first lock.
    for (const HeldLock& held : locks_) {
      if (held.device == st.st_dev && held.inode == st.st_ino) return close_with(fd, 0);
    }
    int operation = (shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    while (flock(fd, operation) != 0) {
      if (errno != EINTR) return close_with(fd, errno == EAGAIN ? EWOULDBLOCK : errno);
    }
    // The descriptor stays open as long as this file system (in the program:
    // to the end of the process); closing it drops the lock.
    locks_.push_back({fd, st.st_dev, st.st_ino});
    return 0;
  }

  int entry_status_at(DirHandle& dir, const std::string& name, FileStatus& out) override {
    if (name.empty()) return ENOENT;
    struct stat st;
    if (fstatat(fd_of(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    fill_status(st, out);
    return 0;
  }

  int rename_file(DirHandle& from_dir, const std::string& from_name, DirHandle& to_dir,
                  const std::string& to_name, const std::string& older_name) override {
    if (from_name.empty() || to_name.empty()) return ENOENT;
    return posix_rename_file(fd_of(from_dir), from_name, fd_of(to_dir), to_name, older_name);
  }

  CopyOutcome copy_file(DirHandle& from_dir, const std::string& from_name, DirHandle& to_dir,
                        const std::string& to_name, const std::string& older_name) override {
    if (from_name.empty() || to_name.empty()) return {ENOENT, 0};
    return posix_copy_file(fd_of(from_dir), from_name, fd_of(to_dir), to_name, older_name);
  }

  int remove_stale_copy(DirHandle& dir, const std::string& name) override {
    if (name.empty()) return ENOENT;
    return posix_remove_stale_copy(fd_of(dir), name);
  }

  // Asked with the effective user and groups (AT_EACCESS), as the run's
  // opens and renames will be: root passes where its own rights do.
  int may_access(const std::string& path, bool write) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    int mode = S_ISDIR(st.st_mode) ? R_OK | X_OK : (write ? 0 : R_OK);
    if (write) mode |= W_OK;
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
  }

  int open_checked_at(DirHandle& dir, const std::string& name, OpenedFile& opened) override {
    opened = OpenedFile{};
    if (name.empty()) return ENOENT;
    int at = fd_of(dir);
    // Anything but a symbolic link opens at once, and a link put in its
    // place meanwhile makes this open fail rather than be followed.
    // Non-blocking for the same reason as open_read.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 8; ++attempt) {
      int fd = openat(at, name.c_str(), flags | O_NOFOLLOW);
      if (fd >= 0) return take_opened(fd, opened);
      if (errno != ELOOP) return errno;
      // A symbolic link: followed only when its owner has no less power than
      // this process, and only when the link that was checked is the one
      // that was followed.
      struct stat link_before, link_after;
      if (fstatat(at, name.c_str(), &link_before, AT_SYMLINK_NOFOLLOW) != 0) return errno;
      if (!S_ISLNK(link_before.st_mode)) continue;  // replaced meanwhile: look again
      opened.link = true;
      opened.link_owner = link_before.st_uid;
      opened.link_trusted = link_before.st_uid == 0 || link_before.st_uid == geteuid();
      if (!opened.link_trusted) return 0;
      fd = openat(at, name.c_str(), flags);
      if (fd < 0) return errno;
      if (fstatat(at, name.c_str(), &link_after, AT_SYMLINK_NOFOLLOW) == 0 &&
          link_after.st_ino == link_before.st_ino && link_after.st_dev == link_before.st_dev &&
          nanoseconds(link_after.st_ctim) == nanoseconds(link_before.st_ctim)) {
        return take_opened(fd, opened);
      }
      close(fd);
      opened = OpenedFile{};
    }
    return EAGAIN;  // the name keeps changing under the open
  }

 private:
  struct HeldLock {
    int fd;
    dev_t device;
    ino_t inode;
  };

  static int close_with(int fd, int code) {
    close(fd);
    return code;
  }

  // Gives the open file `fd` to `opened` with its own status.
  static int take_opened(int fd, OpenedFile& opened) {
    struct stat st;
    if (fstat(fd, &st) != 0) return close_with(fd, errno);
    fill_status(st, opened.status);
    opened.reader = std::make_unique<FdReader>(fd);
    return 0;
  }

  std::vector<HeldLock> locks_;
};

}  // namespace

int descriptor_of(DirHandle& dir) { return fd_of(dir); }

ErrorKind error_kind(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::not_found;
    case ENOTDIR: return ErrorKind::not_directory;
    case EWOULDBLOCK: return ErrorKind::held_by_other;
    case EXDEV: return ErrorKind::not_same_device;
    default: return ErrorKind::other;
  }
}

int name_taken_code(bool copying) {
  (void)copying;
  return EEXIST;
}

std::unique_ptr<FileSystem> make_system_file_system() { return std::make_unique<PosixFileSystem>(); }

std::string error_text(int code) { return std::strerror(code); }

std::string executable_directory(const char* argv0) {
  std::string path;
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
    path.assign(buffer, static_cast<std::size_t>(n));
  } else if (argv0) {
    path = argv0;
  }
  return directory_part(path);
}

}  // namespace kelpie
