// The file system on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace kelpie {

namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_folded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string directory_part(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_part(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names are compared without regard to case: a target directory that holds
// the target's name in any case already has that file.
bool name_taken(const std::string& target) {
  std::string dir = directory_part(target);
  std::string name = name_part(target);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool taken = false;
  while (dirent* e = readdir(d)) {
    if (equal_folded(e->d_name, name)) {
      taken = true;
      break;
    }
  }
  closedir(d);
  return taken;
}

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

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int rename_exclusive(const char* from, const char* to) {
  if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot rename without replacing: link, then unlink.
  if (link(from, to) != 0) return errno;
  if (unlink(from) != 0) {
    int code = errno;
    unlink(to);
    return code;
  }
  return 0;
}

bool same_times(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Copies into a file without a name (or a hidden temporary one) in the
// target's directory and names it only once it is complete and durable.
class Copier {
 public:
  Copier(const std::string& from, const std::string& to) : from_(from), to_(to) {}
  ~Copier() {
    if (source_ >= 0) close(source_);
    if (copy_ >= 0) close(copy_);
    if (!temp_name_.empty()) unlink(temp_name_.c_str());
  }

  int run() {
    source_ = open(from_.c_str(), O_RDONLY | O_CLOEXEC);
    if (source_ < 0) return errno;
    struct stat before;
    if (fstat(source_, &before) != 0) return errno;
    if (!S_ISREG(before.st_mode)) return EINVAL;
    if (name_taken(to_)) return EEXIST;
    if (int code = open_copy(before.st_mode & 07777)) return code;
    long long copied = 0;
    if (int code = copy_bytes(copied)) return code;
    if (fchmod(copy_, before.st_mode & 07777) != 0) return errno;
    timespec times[2] = {before.st_atim, before.st_mtim};
    if (futimens(copy_, times) != 0) return errno;
    if (fsync(copy_) != 0) return errno;
    struct stat after;
    if (fstat(source_, &after) != 0) return errno;
    if (after.st_size != before.st_size || copied != before.st_size ||
        !same_times(after.st_mtim, before.st_mtim) || !same_times(after.st_ctim, before.st_ctim)) {
      return EBUSY;  // still being written
    }
    if (int code = give_name()) return code;
    sync_directory();
    return 0;
  }

 private:
  int open_copy(mode_t mode) {
    std::string dir = directory_part(to_);
    const char* dir_path = dir.empty() ? "." : dir.c_str();
    copy_ = open(dir_path, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode | S_IWUSR);
    if (copy_ >= 0) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    // No unnamed files here: a hidden name, which every search passes over.
    std::string templ = dir + ".kelpie-copy-XXXXXX";
    copy_ = mkostemp(templ.data(), O_CLOEXEC);
    if (copy_ < 0) return errno;
    temp_name_ = templ;
    return 0;
  }

  int copy_bytes(long long& copied) {
    static thread_local char buffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(source_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      if (!write_all(copy_, buffer, static_cast<std::size_t>(n))) return errno;
      copied += n;
    }
  }

  int give_name() {
    if (name_taken(to_)) return EEXIST;
    if (temp_name_.empty()) {
      std::string fd_path = "/proc/self/fd/" + std::to_string(copy_);
      if (linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, to_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return errno;
      }
      return 0;
    }
    if (link(temp_name_.c_str(), to_.c_str()) != 0) return errno;
    return 0;  // the destructor removes the temporary name
  }

  void sync_directory() {
    std::string dir = directory_part(to_);
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
  }

  const std::string& from_;
  const std::string& to_;
  int source_ = -1;
  int copy_ = -1;
  std::string temp_name_;
};

class PosixFileSystem : public FileSystem {
 public:
  bool list_directory(const std::string& dir, std::vector<std::string>& names) override {
    names.clear();
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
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
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      close(fd);
      return nullptr;
    }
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
    if (name_taken(to)) return EEXIST;
    return rename_exclusive(from.c_str(), to.c_str());
  }

  int copy_no_replace(const std::string& from, const std::string& to) override {
    return Copier(from, to).run();
  }

  int remove(const std::string& path) override { return unlink(path.c_str()) == 0 ? 0 : errno; }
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
