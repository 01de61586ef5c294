// The change watcher on Linux, over inotify.
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/watcher.h"

namespace kelpie {

namespace {

// Everything that changes a directory's entries or the files in it.
constexpr std::uint32_t directory_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR;
// What changes which entries a directory holds.
constexpr std::uint32_t entries_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Everything that changes a file's contents or whether it can be read.
constexpr std::uint32_t file_mask =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t gone_mask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// File systems that other machines (or a user-space server) change without
// this kernel seeing it: inotify stays silent about those changes, so what
// lies on them is never watched, and the caller compares status instead.
// NFS, SMB/CIFS (three magics), FUSE, 9p, Ceph, AFS, Coda, OCFS2, GFS2.
constexpr unsigned long remote_magics[] = {0x6969,     0x517B,     0xFF534D42, 0xFE534D42,
                                            0x65735546, 0x01021997, 0x00C36400, 0x5346414F,
                                            0x73757245, 0x7461636F, 0x01161970};

// Whether the file system of `path` is changed elsewhere: 1 yes, 0 no, -1
// when it cannot be told (then it is not watched).
int changed_elsewhere(const char* path) {
  struct statfs info;
  if (statfs(path, &info) != 0) return -1;
  for (unsigned long magic : remote_magics) {
    if (static_cast<unsigned long>(info.f_type) == magic) return 1;
  }
  return 0;
}

class InotifyWatcher : public ChangeWatcher {
 public:
  explicit InotifyWatcher(int fd) : fd_(fd) {}
  ~InotifyWatcher() override { close(fd_); }

  int watch_directory(const std::string& dir) override { return add(dir, directory_mask, 0); }
  int watch_entries(const std::string& dir) override { return add(dir, entries_mask, 0); }
  int watch_file(const std::string& path) override { return add(path, file_mask, 0); }
  int watch_on(Watched what, const std::string& path, std::uint64_t device) override {
    std::uint32_t mask = what == Watched::directory ? directory_mask
                         : what == Watched::entries ? entries_mask
                                                    : file_mask;
    return add(path, mask, device);
  }
  void unwatch(int watch) override { inotify_rm_watch(fd_, watch); }

  bool take_events(std::vector<WatchEvent>& events) override {
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN;
      if (n == 0) return false;
      if (!unpack(buffer, static_cast<std::size_t>(n), events)) return false;
    }
  }

 private:
  // A device's file system is asked about once: the answer is remembered.
  int add(const std::string& path, std::uint32_t mask, std::uint64_t device) {
    const char* target = path.empty() ? "." : path.c_str();
    auto known = device == 0 ? remote_.end() : remote_.find(device);
    int elsewhere = known != remote_.end() ? known->second : changed_elsewhere(target);
    if (device != 0 && known == remote_.end() && elsewhere >= 0) remote_.emplace(device, elsewhere);
    if (elsewhere != 0) return -1;
    int watch = inotify_add_watch(fd_, target, mask);
    return watch < 0 ? -1 : watch;
  }

  // Returns false when the queue overflowed.
  static bool unpack(const char* data, std::size_t size, std::vector<WatchEvent>& events) {
    std::size_t at = 0;
    while (at + sizeof(inotify_event) <= size) {
      inotify_event header;
      std::memcpy(&header, data + at, sizeof header);
      if (header.mask & IN_Q_OVERFLOW) return false;
      WatchEvent event;
      event.watch = header.wd;
      if (header.len > 0) event.name = data + at + sizeof header;  // NUL-padded
      event.gone = (header.mask & gone_mask) != 0;
      events.push_back(std::move(event));
      at += sizeof header + header.len;
    }
    return true;
  }

  int fd_;
  std::unordered_map<std::uint64_t, int> remote_;  // by device: changed elsewhere (1) or not (0)
};

}  // namespace

std::unique_ptr<ChangeWatcher> make_system_change_watcher() {
  if (watching_turned_off()) return nullptr;
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<InotifyWatcher>(fd);
}

}  // namespace kelpie
