// The file system on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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
      if (errno != EINTR) return -1;
    }
  }

 private:
  int fd_;
};

EntryKind kind_of(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::regular;
    case DT_DIR: return EntryKind::directory;
    case DT_UNKNOWN:
    case DT_LNK: return EntryKind::unknown;  // a link counts as what it points to
    default: return EntryKind::other;
  }
}

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() = default;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;
  ~PosixFileSystem() override {
    for (const HeldLock& held : locks_) close(held.fd);
  }

  bool list_directory(const std::string& dir, std::vector<ListedEntry>& entries) override {
    entries.clear();
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) entries.push_back({e->d_name, kind_of(e->d_type)});
    closedir(d);
    return true;
  }

  bool status(const std::string& path, FileStatus& out) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    out.directory = S_ISDIR(st.st_mode);
    out.regular = S_ISREG(st.st_mode);
    out.read_only = (st.st_mode & 0222) == 0;
    out.device = st.st_dev;
    out.inode = st.st_ino;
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

  int rename_no_replace(const std::string& from, const std::string& to) override {
    return posix_rename_no_replace(from, to);
  }

  int copy_no_replace(const std::string& from, const std::string& to) override {
    return posix_copy_no_replace(from, to);
  }

  int remove(const std::string& path) override { return unlink(path.c_str()) == 0 ? 0 : errno; }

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

  std::vector<HeldLock> locks_;
};

}  // namespace

std::unique_ptr<FileSystem> make_posix_file_system() { return std::make_unique<PosixFileSystem>(); }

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
