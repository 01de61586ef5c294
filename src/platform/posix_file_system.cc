// The file system on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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
  bool list_directory(const std::string& dir, std::vector<ListedEntry>& entries) override {
    entries.clear();
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
      ListedEntry entry{e->d_name, kind_of(e->d_type)};
      entry.hidden = e->d_name[0] == '.';
      entries.push_back(std::move(entry));
    }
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
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    write_all(fd, text.data(), text.size());
    close(fd);
    return true;
  }

  int rename_no_replace(const std::string& from, const std::string& to) override {
    return posix_rename_no_replace(from, to);
  }

  int copy_no_replace(const std::string& from, const std::string& to) override {
    return posix_copy_no_replace(from, to);
  }

  int remove(const std::string& path) override { return unlink(path.c_str()) == 0 ? 0 : errno; }
};

}  // namespace

ErrorKind error_kind(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::not_found;
    case ENOTDIR: return ErrorKind::not_directory;
    case EWOULDBLOCK: return ErrorKind::held_by_other;
    case EXDEV: return ErrorKind::not_same_device;
    default: return ErrorKind::other;
  }
}

std::unique_ptr<FileSystem> make_system_file_system() { return std::make_unique<PosixFileSystem>(); }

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
