// The file system on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/names.h"
#include "platform/platform.h"
#include "platform/posix_files.h"

namespace kelpie {

namespace {

class FdReader : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override {
    if (fd_ >= 0) close(fd_);
  }
  // Gives the descriptor up to the caller: the reader reads no more.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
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
  Status error() const override { return Status::of(error_); }

 private:
  int fd_;
  int error_ = 0;
};

// A directory held open by its descriptor. Only the descriptor is kept (no
// DIR stream with its buffer), so that a tree of thousands of directories
// costs one descriptor each and little memory.
class FdDir : public DirHandle {
 public:
  FdDir(int descriptor, bool by_path) : fd(descriptor), path_only(by_path) {}
  ~FdDir() override { close(fd); }
  FdDir(const FdDir&) = delete;
  FdDir& operator=(const FdDir&) = delete;
  const int fd;
  const bool path_only;  // held by its path alone (O_PATH): it cannot be read
};

int fd_of(DirHandle& dir) { return static_cast<FdDir&>(dir).fd; }

// A directory that may be entered but not read (mode 0333, a drop box)
// is held by its path alone (O_PATH): names can still be looked at, opened,
// renamed and linked through it, and only its listing fails.
int open_dir_fd(int at, const std::string& path, std::unique_ptr<DirHandle>& dir) {
  dir.reset();
  const char* name = path.empty() ? "." : path.c_str();
  int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool path_only = false;
  if (fd < 0 && errno == EACCES) {
    fd = openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    path_only = true;
  }
  if (fd < 0) return errno;
  dir = std::make_unique<FdDir>(fd, path_only);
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

// Reads the whole of the open directory `fd` into `entries`, from its
// beginning, through `buffer` (kept by the caller for the next listing).
// Returns 0, or the errno value of what failed. As readdir does, an entry
// with no inode (deleted meanwhile) is passed over, and a directory that
// was removed while open (ENOENT) lists as ending there.
int read_entries(int fd, std::vector<ListedEntry>& entries, std::vector<char>& buffer) {
  if (lseek(fd, 0, SEEK_SET) != 0) return errno;
  constexpr std::size_t buffer_size = 32768;
  if (buffer.size() != buffer_size) buffer.assign(buffer_size, '\0');
  for (;;) {
    ssize_t got = getdents64(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == ENOENT ? 0 : errno;
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += e->d_reclen;
      if (e->d_ino == 0) continue;
      ListedEntry entry{e->d_name, kind_of(e->d_type)};
      entry.hidden = e->d_name[0] == '.';
      entry.inode = e->d_ino;
      entries.push_back(std::move(entry));
    }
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

// How many files may be held for their status at once: a quarter of the
// descriptors the process may open, so that the directories of the tree,
// the log and the moves always find theirs.
long held_file_budget() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<long>(limit.rlim_cur / 4);
}

// A file held by the descriptor it was read through: its status is taken
// by the descriptor, without a look-up of its name.
class FdHeldFile : public HeldFile {
 public:
  FdHeldFile(int descriptor, std::shared_ptr<long> count) : fd(descriptor), count_(std::move(count)) {
    ++*count_;
  }
  ~FdHeldFile() override {
    close(fd);
    --*count_;
  }
  FdHeldFile(const FdHeldFile&) = delete;
  FdHeldFile& operator=(const FdHeldFile&) = delete;
  const int fd;

 private:
  std::shared_ptr<long> count_;  // the file system's count of held files
};

// The code of a name that is to be written as a file and is something else
// (a FIFO, a device): the system's "No such device" fits it best.
constexpr int not_regular_code = ENODEV;

// The code of a record file that is not the process's user's own, or that
// another user can write. No call that opens, reads or writes a file gives
// it.
constexpr int not_own_code = ENOTUNIQ;

// True when a user other than the owner of the open file `fd` (status `st`)
// can write it: by the group or other mode bits (strictly: a group that
// holds the owner alone counts too), or by an entry of its access ACL. An
// ACL that cannot be read, or that is of a form not known, counts as one
// that lets others write.
bool others_can_write(int fd, const struct stat& st) {
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
  ForeignWriter writer;
  return posix_other_writer(fd, st, st.st_uid, writer) != 0 || writer.kind != ForeignWriter::none;
}

// 0 when the open file `fd` (status `st`) is a record file of the
// process's own (see AppendRule::own_records), else the code that says why
// not.
int own_file_code(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return not_regular_code;
  if (st.st_uid != geteuid() || others_can_write(fd, st)) return not_own_code;
  return 0;
}

// A file opened for appending, with the size it had when opened and the
// directory that holds it, for a durable append's sync of a new name.
class FdAppendFile : public AppendFile {
 public:
  FdAppendFile(int descriptor, int dir_descriptor, std::uint64_t size)
      : fd_(descriptor), dir_fd_(dir_descriptor), size_at_open_(size) {}
  ~FdAppendFile() override { static_cast<void>(close()); }
  FdAppendFile(const FdAppendFile&) = delete;
  FdAppendFile& operator=(const FdAppendFile&) = delete;

  Status ends_line(bool& ended) override {
    ended = true;
    if (size_at_open_ == 0) return Status();
    char last = '\n';
    ssize_t got = pread(fd_, &last, 1, static_cast<off_t>(size_at_open_ - 1));
    if (got < 0) return Status::of(errno);
    ended = got == 0 || last == '\n';
    return Status();
  }
  Status write(std::string_view text) override {
    return Status::of(write_all(fd_, text.data(), text.size()) ? 0 : errno);
  }
  // A file that was empty (perhaps made by its open) has its directory
  // synced too, so that its name outlives a crash as well.
  Status sync() override {
    if (fdatasync(fd_) != 0) return Status::of(errno);
    if (size_at_open_ == 0 && fsync(dir_fd_) != 0) return Status::of(errno);
    return Status();
  }
  Status close() override {
    if (fd_ < 0) return Status();
    int error = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return Status::of(error);
  }

 private:
  int fd_;
  const int dir_fd_;  // borrowed from the open directory, which outlives the file
  const std::uint64_t size_at_open_;
};

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() {
    raise_descriptor_limit();
    held_budget_ = held_file_budget();
  }
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;
  ~PosixFileSystem() override {
    for (const HeldLock& held : locks_) close(held.fd);
  }

  Status status(const std::string& path, FileStatus& out) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return Status::of(errno);
    fill_status(st, out);
    return Status();
  }

  Status open_read(const std::string& path, std::unique_ptr<ByteReader>& file) override {
    // Non-blocking, so that a FIFO put in a file's place cannot stall the
    // run (it reads as empty, or fails); ordinary files ignore the flag. A
    // directory opens but fails at its first read. No fstat: this runs for
    // every flow file once per inbound file.
    file.reset();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Status::of(errno);
    file = std::make_unique<FdReader>(fd);
    return Status();
  }

  Status open_directory(const std::string& path, std::unique_ptr<DirHandle>& dir) override {
    return Status::of(open_dir_fd(AT_FDCWD, path, dir));
  }

  Status open_directory_at(DirHandle& parent, const std::string& name,
                           std::unique_ptr<DirHandle>& dir) override {
    if (name.empty()) return Status::of(ENOENT);  // never the parent itself
    return Status::of(open_dir_fd(fd_of(parent), name, dir));
  }

  Status list_directory_at(DirHandle& dir, std::vector<ListedEntry>& entries) override {
    entries.clear();
    // Read on the held descriptor itself, rewound, with no stream around it.
    // A directory held by its path alone is opened for reading through it.
    auto& held = static_cast<FdDir&>(dir);
    int fd = held.fd;
    if (held.path_only) {
      fd = openat(held.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return Status::of(errno);
    }
    int error = read_entries(fd, entries, listing_buffer_);
    if (fd != held.fd) close(fd);
    if (error != 0) entries.clear();
    return Status::of(error);
  }

  Status status_at(DirHandle& dir, const std::string& name, FileStatus& out) override {
    if (name.empty()) return Status::of(ENOENT);
    struct stat st;
    if (fstatat(fd_of(dir), name.c_str(), &st, 0) != 0) return Status::of(errno);
    fill_status(st, out);
    return Status();
  }

  std::unique_ptr<HeldFile> hold_read_file(std::unique_ptr<ByteReader>& file) override {
    auto* reader = dynamic_cast<FdReader*>(file.get());
    if (reader == nullptr || *held_files_ >= held_budget_) return nullptr;
    auto held = std::make_unique<FdHeldFile>(reader->release(), held_files_);
    file.reset();
    return held;
  }

  Status held_status(HeldFile& file, FileStatus& out) override {
    struct stat st;
    if (fstat(static_cast<FdHeldFile&>(file).fd, &st) != 0) return Status::of(errno);
    fill_status(st, out);
    return Status();
  }

  std::string watch_path(DirHandle& dir) override {
    return "/proc/self/fd/" + std::to_string(fd_of(dir)) + "/";
  }

  Status directory_status(DirHandle& dir, FileStatus& out) override {
    struct stat st;
    if (fstat(fd_of(dir), &st) != 0) return Status::of(errno);
    fill_status(st, out);
    return Status();
  }

  Status open_read_at(DirHandle& dir, const std::string& name,
                      std::unique_ptr<ByteReader>& file) override {
    file.reset();
    if (name.empty()) return Status::of(ENOENT);
    // Non-blocking for the same reason as open_read.
    int fd = openat(fd_of(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Status::of(errno);
    file = std::make_unique<FdReader>(fd);
    return Status();
  }

  Status entry_status_at(DirHandle& dir, const std::string& name, FileStatus& out) override {
    if (name.empty()) return Status::of(ENOENT);
    struct stat st;
    if (fstatat(fd_of(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Status::of(errno);
    fill_status(st, out);
    return Status();
  }

  Status rename_file(DirHandle& from_dir, const std::string& from_name, DirHandle& to_dir,
                     const std::string& to_name, const std::string& older_name) override {
    if (from_name.empty() || to_name.empty()) return Status::of(ENOENT);
    return Status::of(posix_rename_file(fd_of(from_dir), from_name, fd_of(to_dir), to_name, older_name));
  }

  Status copy_steps(DirHandle& from_dir, const std::string& from_name, DirHandle& to_dir,
                    const std::string& to_name, const std::string& older_name,
                    std::unique_ptr<CopySteps>& steps) override {
    steps.reset();
    if (from_name.empty() || to_name.empty()) return Status::of(ENOENT);
    steps = posix_copy_steps(fd_of(from_dir), from_name, fd_of(to_dir), to_name, older_name);
    return Status();
  }

  Status remove_stale_copy(DirHandle& dir, const std::string& name) override {
    if (name.empty()) return Status::of(ENOENT);
    return Status::of(posix_remove_stale_copy(fd_of(dir), name));
  }

  // Asked with the effective user and groups (AT_EACCESS), as the run's
  // opens and renames will be: root passes where its own rights do.
  Status may_access(const std::string& path, bool write) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return Status::of(errno);
    int mode = S_ISDIR(st.st_mode) ? R_OK | X_OK : (write ? 0 : R_OK);
    if (write) mode |= W_OK;
    return Status::of(faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno);
  }

  Status open_checked_at(DirHandle& dir, const std::string& name, OpenedFile& opened) override {
    opened = OpenedFile{};
    if (name.empty()) return Status::of(ENOENT);
    int at = fd_of(dir);
    // Anything but a symbolic link opens at once, and a link put in its
    // place meanwhile makes this open fail rather than be followed.
    // Non-blocking for the same reason as open_read.
    int fd = openat(at, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd >= 0) return Status::of(take_opened(fd, opened, at));
    if (errno != ELOOP) return Status::of(errno);
    // A symbolic link: followed, and every link its target leads through,
    // only where its owner has no less power than this process.
    opened.link = true;
    bool by_path = false, linked = false;
    unsigned refused = 0;
    if (int error = posix_open_chased(at, name, false, fd, by_path, refused, linked); error != 0) {
      return Status::of(error);
    }
    if (fd < 0) {
      opened.link_trusted = false;
      opened.link_owner = refused;
      return Status();
    }
    // Replaced by a file meanwhile: judged as one.
    return Status::of(take_opened(fd, opened, linked ? -1 : at));
  }

  Status open_directory_checked_at(DirHandle& parent, const std::string& name,
                                   std::unique_ptr<DirHandle>& dir, LinkCheck& link) override {
    dir.reset();
    link = LinkCheck{};
    if (name.empty()) return Status::of(ENOENT);
    int fd = -1;
    bool by_path = false, linked = false;
    unsigned refused = 0;
    if (int error = posix_open_chased(fd_of(parent), name, true, fd, by_path, refused, linked);
        error != 0) {
      return Status::of(error);
    }
    if (fd < 0) {
      link.trusted = false;
      link.owner = refused;
      return Status();
    }
    // A directory of its own in another user's directory is entered only
    // where that user could enter and list it (a link was judged by its
    // owner already).
    if (!linked) {
      struct stat st;
      unsigned owner = 0;
      int error = fstat(fd, &st) != 0 ? errno : posix_withheld_from_owner(fd_of(parent), fd, st, owner);
      if (error != 0) return Status::of(close_with(fd, error));
      if (owner != 0) {
        link.withheld_from = owner;
        return Status::of(close_with(fd, 0));
      }
    }
    dir = std::make_unique<FdDir>(fd, by_path);
    return Status();
  }

  Status open_own_at(DirHandle& dir, const std::string& name, std::unique_ptr<ByteReader>& file) override {
    file.reset();
    if (name.empty()) return Status::of(ENOENT);
    // As open_append: no link followed, no FIFO waited for, no terminal taken.
    int fd = openat(fd_of(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Status::of(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) return Status::of(close_with(fd, errno));
    if (int code = own_file_code(fd, st)) return Status::of(close_with(fd, code));
    file = std::make_unique<FdReader>(fd);
    return Status();
  }

  Status open_append_at(DirHandle& dir, const std::string& name, AppendRule rule,
                        std::unique_ptr<AppendFile>& file, FileStatus& status) override {
    file.reset();
    int fd = -1;
    struct stat st;
    int error = open_append(dir, name, rule, fd, st);
    if (error != 0) {
      // No regular file, not the file asked for, or its status cannot be
      // had: nothing is written.
      if (fd >= 0) close(fd);
      return Status::of(error);
    }
    fill_status(st, status);
    file = std::make_unique<FdAppendFile>(fd, fd_of(dir), static_cast<std::uint64_t>(st.st_size));
    return Status();
  }

  // A file appended to stays the same file whatever its name leads to
  // later, and its name can be taken anew while it is open.
  bool keeps_appended_files() const override { return true; }

  // Opens `name` in `dir` for appending, making it when it is missing, and
  // fills `st` with the opened file's status. Returns 0, or the code of
  // what failed; `fd` is then -1, or open when it is no regular file.
  static int open_append(DirHandle& dir, const std::string& name, AppendRule rule, int& fd,
                         struct stat& st) {
    fd = -1;
    if (name.empty()) return ENOENT;
    bool own = rule == AppendRule::own_records;
    // O_NOFOLLOW: a link in the log's place (dangling or not) fails with
    // ELOOP instead of leading the line elsewhere; O_NONBLOCK: a FIFO without
    // a reader fails the open instead of waiting for one; O_NOCTTY: a
    // terminal device never becomes the controlling one. A record file is
    // read too, for its last byte, and made writable by its owner alone.
    fd = openat(fd_of(dir), name.c_str(),
                (own ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                    O_CLOEXEC,
                own ? 0644 : 0666);
    if (fd < 0) return errno;
    if (fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return not_regular_code;
    return own ? own_file_code(fd, st) : 0;
  }

  Status lock_directory_at(DirHandle& dir, bool shared, LockNote& note) override {
    note = LockNote{};
    auto& held = static_cast<FdDir&>(dir);
    // One this user may only enter cannot be locked, as it cannot be listed.
    if (held.path_only) return Status::of(EACCES);
    struct stat st;
    if (fstat(held.fd, &st) != 0) return Status::of(errno);
    return Status::of(lock_identity(st, shared, note));
  }

  Status hold_shared_lock(DirHandle& dir, long wait_ms) override {
    auto& held = static_cast<FdDir&>(dir);
    // Tried again every 10 ms: an exclusive holder (a rotation) holds the
    // lock for a moment only, and one that holds it longer is waited for
    // no more than `wait_ms`.
    for (long waited = 0;; waited += 10) {
      if (flock(held.fd, LOCK_SH | LOCK_NB) == 0) return Status();
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || waited >= wait_ms) return Status::of(errno);
      timespec pause{0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
  }

  // Locks the directory whose status is `st`, as lock_directory_at says.
  int lock_identity(const struct stat& st, bool shared, LockNote& note) {
    for (const HeldLock& held : locks_) {
      if (held.device == st.st_dev && held.inode == st.st_ino) return 0;
    }
    // Root and the inbound's owner lock in the owner's place, whatever
    // their environment; a run of any other user in its own.
    uid_t me = geteuid();
    LockOwner owner;
    owner.uid = me == 0 || st.st_uid == me ? st.st_uid : me;
    owner.gid = st.st_gid;
    owner.known = find_home(owner.uid, owner.home, owner.gid);
    int at = open_lock_directory(owner, note);
    if (at < 0) return errno;
    note.file += "/inbound-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".lock";
    std::string name = note.file.substr(note.file.find_last_of('/') + 1);
    int fd = -1;
    int error = 0;
    {
      // Root makes the lock file as its owner would, and opens only what
      // the owner may.
      FsUser as(owner.uid, owner.gid);
      if (!as.ok()) return close_with(at, EPERM);
      fd = openat(at, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      error = fd < 0 ? errno : 0;
    }
    close(at);
    if (fd < 0) return error;
    struct stat lock_st;
    if (fstat(fd, &lock_st) != 0) return close_with(fd, errno);
    if (!S_ISREG(lock_st.st_mode)) return close_with(fd, not_regular_code);
    int operation = (shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    while (flock(fd, operation) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK && errno != EAGAIN) return close_with(fd, errno);
      note.holder = recorded_holder(fd);
      return close_with(fd, EWOULDBLOCK);
    }
    record_holder(fd);
    // The descriptor stays open as long as this file system (in the program:
    // to the end of the process); closing it drops the lock.
    locks_.push_back({fd, st.st_dev, st.st_ino});
    return 0;
  }

  bool only_root_can_change(const std::string& dir, ForeignPath& found) override {
    return posix_only_root_can_change(dir, found);
  }

  Status open_directory_trusted(const std::string& path, std::unique_ptr<DirHandle>& dir,
                                ForeignPath& found) override {
    found = ForeignPath{};
    if (geteuid() != 0) return open_directory(path, dir);
    dir.reset();
    int fd = -1;
    bool by_path = false;
    int error = posix_open_root_alone(path.empty() ? "." : path, WalkEnd::directory, fd, by_path, found);
    if (error != 0) return Status::of(error);
    dir = std::make_unique<FdDir>(fd, by_path);
    return Status();
  }

  Status open_read_trusted(const std::string& path, std::unique_ptr<ByteReader>& file,
                           ForeignPath& found) override {
    found = ForeignPath{};
    file.reset();
    int fd = -1;
    if (geteuid() != 0) {
      // As open_read opens it.
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) return Status::of(errno);
    } else {
      bool by_path = false;
      int error = posix_open_root_alone(path, WalkEnd::file, fd, by_path, found);
      if (error != 0) return Status::of(error);
    }
    file = std::make_unique<FdReader>(fd);
    return Status();
  }

 private:
  struct HeldLock {
    int fd;
    dev_t device;
    ino_t inode;
  };

  // The user whose place holds an inbound's lock.
  struct LockOwner {
    uid_t uid = 0;
    gid_t gid = 0;      // its group: from the password database, else the inbound's
    std::string home;   // its home from the password database
    bool known = false; // the password database knows it
  };

  // For its lifetime, this thread's file-system calls are checked as user
  // `uid` and group `gid` would be, and the files they make are theirs: root
  // acting in a user's directory has no more power there than the user, so
  // no name planted there can lead it elsewhere. Changes nothing unless the
  // process runs as root for another user.
  class FsUser {
   public:
    FsUser(uid_t uid, gid_t gid) {
      if (geteuid() != 0 || uid == 0) return;
      switched_ = true;
      setfsgid(gid);
      setfsuid(uid);
      // The calls tell no failure: the identity in force is asked back.
      ok_ = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid &&
            static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
    }
    ~FsUser() {
      if (!switched_) return;
      setfsuid(0);
      setfsgid(getegid());
    }
    FsUser(const FsUser&) = delete;
    FsUser& operator=(const FsUser&) = delete;
    bool ok() const { return ok_; }

   private:
    bool switched_ = false;
    bool ok_ = true;
  };

  // The home directory and group of user `uid` from the password database.
  // False when it knows no such user, or no absolute home.
  static bool find_home(uid_t uid, std::string& home, gid_t& gid) {
    std::vector<char> buffer(1 << 16);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
      return false;
    }
    gid = entry.pw_gid;
    home = entry.pw_dir ? entry.pw_dir : "";
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty() || home[0] != '/') return false;
    if (home == "/") home.clear();
    return true;
  }

  // True when `st` is a directory of user `uid` that nobody else may write.
  static bool own_directory(const struct stat& st, uid_t uid) {
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  }

  // Opens the directory of the lock files of the inbounds `owner` owns, or
  // that a run of `owner` tidies; `note.file` gets its path. The place is
  // fixed by the owner alone, never by the environment (XDG_RUNTIME_DIR, a
  // service's private /tmp), so every run of root or of the owner, from a
  // terminal, cron or a service, takes the same lock:
  // - root: /run/kelpie;
  // - another user: .kelpie in its home from the password database, made
  //   mode 0700 when missing, when the home is the user's own directory
  //   that nobody else may write (nobody else can then replace .kelpie);
  // - a user with no such home: /run/kelpie/UID, which only root makes.
  // It must be the owner's, no link, writable by nobody else; otherwise no
  // lock is taken (`note.foreign_directory`). Returns its descriptor, or
  // -1 with errno set.
  static int open_lock_directory(const LockOwner& owner, LockNote& note) {
    if (owner.uid != 0 && owner.known && !owner.home.empty()) {
      FsUser as(owner.uid, owner.gid);
      if (!as.ok()) {
        errno = EPERM;
        return -1;
      }
      int home = open(owner.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st;
      if (home >= 0 && fstat(home, &st) == 0 && own_directory(st, owner.uid)) {
        note.file = owner.home + "/.kelpie";
        int fd = -1;
        if (mkdirat(home, ".kelpie", 0700) == 0 || errno == EEXIST) {
          fd = openat(home, ".kelpie", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        int error = errno;
        close(home);
        errno = error;
        return checked_lock_directory(fd, owner.uid, note);
      }
      if (home >= 0) close(home);
    }
    note.file = "/run/kelpie";
    bool root = geteuid() == 0;
    if (root && mkdir(note.file.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    int run = checked_lock_directory(open(note.file.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                                     0, note);
    // Other users' directories lie below root's: they must be able to pass.
    struct stat st;
    if (root && run >= 0 && fstat(run, &st) == 0 && (st.st_mode & 0111) != 0111) fchmod(run, 0755);
    if (run < 0 || owner.uid == 0) return run;
    std::string name = std::to_string(owner.uid);
    note.file += "/" + name;
    // Only root may make a name here, so a directory that root finds
    // without an owner of its own is the one it made.
    if (root && mkdirat(run, name.c_str(), 0700) != 0 && errno != EEXIST) return close_with(run, -1);
    int fd = openat(run, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    if (fd < 0 && error == ENOENT) note.missing_directory = true;
    struct stat made;
    if (root && fd >= 0 && fstat(fd, &made) == 0 && made.st_uid == 0) {
      if (fchown(fd, owner.uid, owner.gid) != 0) error = errno;
    }
    close(run);
    errno = error;
    return checked_lock_directory(fd, owner.uid, note);
  }

  // `fd`, the lock directory as opened (-1 with errno set: it failed),
  // when it is `uid`'s own directory that nobody else may write; else -1
  // with errno set, `note.foreign_directory` telling that another user
  // could open or replace the lock files.
  static int checked_lock_directory(int fd, uid_t uid, LockNote& note) {
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) note.foreign_directory = true;
      return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return close_with(fd, -1);
    if (!own_directory(st, uid)) {
      note.foreign_directory = true;
      close(fd);
      errno = EPERM;
      return -1;
    }
    return fd;
  }

  // Writes this process's id into the lock file `fd` that it holds, for a
  // run that finds the lock taken to name its holder.
  static void record_holder(int fd) {
    std::string text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) {
      ssize_t written = pwrite(fd, text.data(), text.size(), 0);
      (void)written;  // a lock without its holder's id still locks
    }
  }

  // The process id that the lock file `fd` records; 0 when none.
  static long recorded_holder(int fd) {
    char text[32];
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    char* end = nullptr;
    long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 && (*end == '\n' || *end == '\0') ? pid : 0;
  }

  static int close_with(int fd, int code) {
    close(fd);
    return code;
  }

  // Gives the open file `fd` to `opened` with its own status.
  // Takes the open file `fd` into `opened`; one that lies in the directory
  // `dir` itself (-1: reached through a link) is read only where that
  // directory's owner could read it.
  static int take_opened(int fd, OpenedFile& opened, int dir) {
    struct stat st;
    if (fstat(fd, &st) != 0) return close_with(fd, errno);
    fill_status(st, opened.status);
    if (dir >= 0) {
      unsigned owner = 0;
      if (int error = posix_withheld_from_owner(dir, fd, st, owner)) return close_with(fd, error);
      if (owner != 0) {
        opened.withheld_from = owner;
        return close_with(fd, 0);
      }
    }
    opened.reader = std::make_unique<FdReader>(fd);
    return 0;
  }

  std::vector<HeldLock> locks_;
  std::vector<char> listing_buffer_;  // what the system gives of a listing, reused
  std::shared_ptr<long> held_files_ = std::make_shared<long>(0);  // files held for their status
  long held_budget_ = 0;  // how many may be held at once
};

}  // namespace

int descriptor_of(DirHandle& dir) { return fd_of(dir); }

ErrorKind error_kind(int code) {
  switch (code) {
    case ELOOP: return ErrorKind::symbolic_link;
    case not_regular_code: return ErrorKind::not_regular;
    case not_own_code: return ErrorKind::not_own;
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

int name_too_long_code() { return ENAMETOOLONG; }

int cancelled_code() { return ECANCELED; }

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
