#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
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

// Copies into a file without a name in the target's directory (O_TMPFILE),
// or under a hidden temporary name where the file system has no unnamed
// files, and names it only once it is complete and durable. Whatever fails,
// the destructor leaves nothing behind but the untouched source.
class Copier {
 public:
  Copier(const std::string& from, const std::string& to, const std::function<void()>& after_bytes)
      : from_(from), to_(to), after_bytes_(after_bytes) {}
  ~Copier() {
    if (source_ >= 0) close(source_);
    if (copy_ >= 0) close(copy_);
    if (!temp_name_.empty()) unlink(temp_name_.c_str());
  }
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  int run() {
    struct stat before;
    if (int code = open_source(before)) return code;
    if (name_taken_folded(to_)) return EEXIST;  // fail before copying a byte
    mode_t mode = before.st_mode & 0777;  // never set-id bits on a file we now own
    if (int code = open_copy(mode)) return code;
    long long copied = 0;
    if (int code = copy_bytes(copied)) return code;
    if (int code = seal_copy(mode, before)) return code;
    if (after_bytes_) after_bytes_();
    if (int code = check_source(before, copied)) return code;
    if (int code = give_name()) return code;
    sync_directory();
    return 0;
  }

 private:
  // O_NONBLOCK: a name swapped for a FIFO since the search must not hang
  // the run; it is refused below like any file that is not regular.
  int open_source(struct stat& before) {
    source_ = open(from_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (source_ < 0) return errno;
    if (fstat(source_, &before) != 0) return errno;
    return S_ISREG(before.st_mode) ? 0 : EINVAL;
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

  int copy_bytes(long long& copied) {
    static thread_local char buffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(source_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      if (!write_all(copy_, buffer, static_cast<std::size_t>(n))) return errno;
      copied += n;
    }
  }

  int seal_copy(mode_t mode, const struct stat& before) {
    if (fchmod(copy_, mode) != 0) return errno;
    timespec times[2] = {before.st_atim, before.st_mtim};
    if (futimens(copy_, times) != 0) return errno;
    if (fsync(copy_) != 0) return errno;
    return 0;
  }

  // The mailer may still be writing the file, or may have removed it or put
  // another file under its name: the copy is then not the file that a later
  // delete of the source path would remove. Unlinking or renaming the source
  // changes its change time on most file systems, but not on all, hence the
  // look at the path as well.
  int check_source(const struct stat& before, long long copied) {
    struct stat after;
    if (fstat(source_, &after) != 0) return errno;
    if (after.st_size != before.st_size || copied != before.st_size ||
        !same_time(after.st_mtim, before.st_mtim) || !same_time(after.st_ctim, before.st_ctim)) {
      return EBUSY;
    }
    struct stat now;
    if (stat(from_.c_str(), &now) != 0 || now.st_dev != after.st_dev || now.st_ino != after.st_ino) {
      return EBUSY;
    }
    return 0;
  }

  int give_name() {
    if (name_taken_folded(to_)) return EEXIST;
    return temp_name_.empty() ? link_unnamed() : link_temp_name();
  }

  int link_unnamed() {
    std::string fd_path = "/proc/self/fd/" + std::to_string(copy_);
    if (linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, to_.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    // No /proc: name the file through its descriptor.
    if (linkat(copy_, "", AT_FDCWD, to_.c_str(), AT_EMPTY_PATH) == 0) return 0;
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

  // The name must survive a crash too; a directory that cannot be synced
  // (some file systems refuse) does not undo a copy that is already named.
  void sync_directory() {
    int fd = open(parent_of(to_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
  }

  const std::string& from_;
  const std::string& to_;
  const std::function<void()>& after_bytes_;
  int source_ = -1;
  int copy_ = -1;
  std::string temp_name_;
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

bool name_taken_folded(const std::string& path) {
  std::string name = name_part(path);
  DIR* dir = opendir(parent_of(path).c_str());
  if (!dir) return false;
  bool taken = false;
  while (dirent* entry = readdir(dir)) {
    if (equal_folded(entry->d_name, name)) {
      taken = true;
      break;
    }
  }
  closedir(dir);
  return taken;
}

int posix_rename_no_replace(const std::string& from, const std::string& to) {
  if (name_taken_folded(to)) return EEXIST;
  return rename_exclusive(from.c_str(), to.c_str());
}

int posix_copy_no_replace(const std::string& from, const std::string& to,
                          const std::function<void()>& after_bytes) {
  return Copier(from, to, after_bytes).run();
}

}  // namespace kelpie
