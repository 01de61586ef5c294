// Who the run is on POSIX: whether it has root's power, how it becomes the
// mail user for good, and whether a path that a run as root acts in is
// root's alone (as logrotate refuses a log directory that another user can
// write unless it is told which user to become).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_files.h"

namespace kelpie {

namespace {

// Looks up the user `name`, or the user id it spells in digits, into `entry`
// with its strings in `buffer`. Returns 0 when found, ENOENT when the system
// knows no such user, or the errno value of a failing look-up.
int find_user(const std::string& name, passwd& entry, std::vector<char>& buffer) {
  passwd* found = nullptr;
  buffer.assign(1 << 16, '\0');
  int error = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  bool digits = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
                name.size() < 10;
  if (!found && digits) {
    error = getpwuid_r(static_cast<uid_t>(std::strtoul(name.c_str(), nullptr, 10)), &entry,
                       buffer.data(), buffer.size(), &found);
  }
  if (found) return 0;
  // The look-up functions report a missing user as no error, or as one of
  // these where the system's sources say "not here".
  return error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM
             ? ENOENT
             : error;
}

// The name the system's database `lookup` (getpwuid_r or getgrgid_r) gives
// the id `id` in the field `name`, or the id's number when it has none.
template <typename Entry, typename Id>
std::string name_or_number(Id id, int (*lookup)(Id, Entry*, char*, std::size_t, Entry**),
                           char* Entry::*name) {
  std::vector<char> buffer(1 << 16);
  Entry entry;
  Entry* found = nullptr;
  if (lookup(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return entry.*name;
  return std::to_string(id);
}

std::string user_name(uid_t uid) { return name_or_number(uid, getpwuid_r, &passwd::pw_name); }
std::string group_name(gid_t gid) { return name_or_number(gid, getgrgid_r, &group::gr_name); }

// The binary form of a POSIX access ACL as the system.posix_acl_access
// attribute holds it: a version word, then entries of tag, permissions and
// id, all little-endian.
constexpr std::uint32_t acl_version = 2;
constexpr std::uint16_t acl_user_obj = 0x01, acl_user = 0x02, acl_group_obj = 0x04,
                        acl_group = 0x08, acl_mask = 0x10, acl_other = 0x20;
constexpr std::uint16_t acl_write = 0x02;
constexpr std::size_t acl_entry_size = 8;

std::uint32_t little_endian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// True when the file system of the open file `fd` keeps who may write
// beyond the permission bits in a form of its own (see
// posix_rights_beyond_mode_bits), or its type cannot be read.
bool rights_beyond_mode_bits(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return true;
  return posix_rights_beyond_mode_bits(static_cast<std::uint64_t>(static_cast<unsigned long>(fs.f_type)));
}

// Reads the access ACL of the open file `fd` into `acl`: empty when it has
// none beyond its permission bits. Returns 0; ENOTSUP when its file system
// keeps no POSIX ACLs (its bits may or may not tell: see
// rights_beyond_mode_bits); or the errno value of a read that leaves it
// unknown. A descriptor opened by path alone (O_PATH) takes no attribute
// calls; the file is then reached through /proc.
int read_access_acl(int fd, std::vector<unsigned char>& acl) {
  constexpr const char* attribute = "system.posix_acl_access";
  acl.clear();
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string proc;
    ssize_t size = fgetxattr(fd, attribute, nullptr, 0);
    if (size < 0 && errno == EBADF) {
      proc = "/proc/self/fd/" + std::to_string(fd);
      size = getxattr(proc.c_str(), attribute, nullptr, 0);
    }
    if (size < 0) return errno == ENODATA ? 0 : errno;
    acl.resize(static_cast<std::size_t>(size));
    ssize_t got = proc.empty() ? fgetxattr(fd, attribute, acl.data(), acl.size())
                               : getxattr(proc.c_str(), attribute, acl.data(), acl.size());
    if (got >= 0) {
      acl.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;  // ERANGE: it grew meanwhile, ask again
  }
  return EAGAIN;
}

}  // namespace

bool posix_rights_beyond_mode_bits(std::uint64_t type) {
  // Their servers or daemons decide who may write, by ACLs of their own
  // (NFSv4, SMB, AFS, Coda) or by rules the client does not see (FUSE,
  // 9P): the bits shown are no answer.
  static constexpr std::uint64_t kinds[] = {
      NFS_SUPER_MAGIC,
      SMB_SUPER_MAGIC,
      CIFS_SUPER_MAGIC,
      SMB2_SUPER_MAGIC,
      AFS_SUPER_MAGIC,
      AFS_FS_MAGIC,
      CODA_SUPER_MAGIC,
      FUSE_SUPER_MAGIC,
      V9FS_MAGIC,
  };
  return std::find(std::begin(kinds), std::end(kinds), type) != std::end(kinds);
}

int posix_other_writer(int fd, const struct stat& st, unsigned user, ForeignWriter& writer) {
  writer = ForeignWriter{};
  auto trusted = [user](std::uint32_t uid) { return uid == 0 || uid == user; };
  std::vector<unsigned char> acl;
  int error = read_access_acl(fd, acl);
  // Without POSIX ACLs the bits tell who may write, unless the file system
  // keeps its rights elsewhere: then nobody here can tell.
  if (error == ENOTSUP && !rights_beyond_mode_bits(fd)) error = 0;
  if (error != 0) return error;
  if (acl.empty()) {
    if ((st.st_mode & S_IWOTH) != 0) {
      writer.kind = ForeignWriter::everyone;
    } else if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0) {
      writer.kind = ForeignWriter::group;
      writer.id = st.st_gid;
    }
    return 0;
  }
  if (acl.size() < 4 || (acl.size() - 4) % acl_entry_size != 0 ||
      little_endian(acl.data(), 4) != acl_version) {
    return EINVAL;  // a form this reader does not know: who may write is unknown
  }
  // The mask limits every entry but the owner's and others'; without one
  // nothing is limited.
  bool mask_writes = true;
  for (std::size_t at = 4; at < acl.size(); at += acl_entry_size) {
    if (little_endian(&acl[at], 2) == acl_mask) mask_writes = (little_endian(&acl[at + 2], 2) & acl_write) != 0;
  }
  for (std::size_t at = 4; at < acl.size(); at += acl_entry_size) {
    auto tag = static_cast<std::uint16_t>(little_endian(&acl[at], 2));
    bool writes = (little_endian(&acl[at + 2], 2) & acl_write) != 0;
    std::uint32_t id = little_endian(&acl[at + 4], 4);
    if (!writes) continue;
    if (tag == acl_other) {
      writer.kind = ForeignWriter::everyone;
      return 0;
    }
    if (!mask_writes) continue;
    if (tag == acl_user && !trusted(id)) {
      writer.kind = ForeignWriter::user;
      writer.id = id;
    } else if ((tag == acl_group && id != 0) || (tag == acl_group_obj && st.st_gid != 0)) {
      writer.kind = ForeignWriter::group;
      writer.id = tag == acl_group ? id : st.st_gid;
    } else if (tag != acl_user_obj && tag != acl_user && tag != acl_group && tag != acl_group_obj &&
               tag != acl_mask) {
      return EINVAL;
    }
  }
  return 0;
}

namespace {

// Fills `found` for `path`, whose status `st` and other writer `writer`
// show another user's power over it; returns false for the caller to
// return.
bool foreign(const std::string& path, const struct stat& st, const ForeignWriter& writer,
             ForeignPath& found) {
  found.path = path;
  found.link = S_ISLNK(st.st_mode);
  found.owner = user_name(st.st_uid);
  found.root_owned = st.st_uid == 0;
  found.writer.clear();
  found.writer_is_user = false;
  if (st.st_uid == 0 && writer.kind == ForeignWriter::group) found.writer = group_name(writer.id);
  if (st.st_uid == 0 && writer.kind == ForeignWriter::user) {
    found.writer = user_name(writer.id);
    found.writer_is_user = true;
  }
  return false;
}

bool unexaminable(const std::string& path, int error, ForeignPath& found) {
  found.path = path;
  found.error = Status::of(error);
  return false;
}

// The code a walk returns for a path that fails the rule or cannot be
// examined (`found` tells which).
constexpr int refused = EPERM;

// As unexaminable, for a walk that returns its code.
int cannot_tell(const std::string& path, int error, ForeignPath& found) {
  unexaminable(path, error, found);
  return refused;
}

// The parts of `path` between its separators, without empty and "." parts.
void split_into(const std::string& path, std::deque<std::string>& parts, bool in_front) {
  std::vector<std::string> split;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") split.push_back(part);
    start = end + 1;
  }
  if (in_front) {
    parts.insert(parts.begin(), split.begin(), split.end());
  } else {
    parts.insert(parts.end(), split.begin(), split.end());
  }
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// How many symbolic links one walk follows before it gives up, as the
// system itself does; and how often one name may change under it.
constexpr int max_links = 40;
constexpr int max_changes = 8;

// One directory of a walk, open, with the path that reached it (links
// resolved), whether it is held by its path alone (O_PATH: it may be entered
// but not read), and whether no user but root can change its entries (false
// for a sticky directory that others may write: it passes only on the way).
struct WalkStep {
  int fd = -1;
  std::string path;
  bool by_path = false;
  bool root_only = true;
};

// The directories a walk holds, closed when it ends but for the one kept.
struct WalkStack {
  std::vector<WalkStep> steps;
  WalkStack() = default;
  WalkStack(const WalkStack&) = delete;
  WalkStack& operator=(const WalkStack&) = delete;
  ~WalkStack() {
    for (const WalkStep& step : steps) {
      if (step.fd >= 0) close(step.fd);
    }
  }
  void pop() {
    close(steps.back().fd);
    steps.pop_back();
  }
};

// Whether the file `fd` with status `st` at `path` is root's alone: owned by
// root, and writable by no other user by its bits or its ACL (group 0 may
// write; with `on_the_way` a sticky directory that others may write passes,
// with `root_only` false). Fills `found` and returns false when it is not.
bool root_alone(int fd, const struct stat& st, const std::string& path, bool on_the_way,
                bool& root_only, ForeignPath& found) {
  ForeignWriter writer;
  if (st.st_uid != 0) return foreign(path, st, writer, found);
  if (int error = posix_other_writer(fd, st, 0, writer); error != 0) {
    return unexaminable(path, error, found);
  }
  root_only = writer.kind == ForeignWriter::none;
  if (root_only || (on_the_way && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0)) return true;
  return foreign(path, st, writer, found);
}

// Opens the directory `name` in `at` without following a link, checks it
// and pushes it onto `stack`. Returns 0; the errno value of the open
// (ELOOP: a link, ENOTDIR: no directory); or `refused` with `found` filled.
int enter(WalkStack& stack, int at, const std::string& name, const std::string& shown,
          bool on_the_way, ForeignPath& found) {
  constexpr int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(at, name.c_str(), O_RDONLY | flags);
  bool by_path = false;
  if (fd < 0 && errno == EACCES) {
    fd = openat(at, name.c_str(), O_PATH | flags);
    by_path = true;
  }
  if (fd < 0) return errno;
  stack.steps.push_back({fd, shown, by_path, true});
  struct stat st;
  if (fstat(fd, &st) != 0) return cannot_tell(shown, errno, found);
  if (!root_alone(fd, st, shown, on_the_way, stack.steps.back().root_only, found)) return refused;
  return 0;
}

}  // namespace

bool running_as_root() { return geteuid() == 0; }

UserSwitch become_user(const std::string& name, Status& error) {
  error = Status();
  if (geteuid() != 0) return UserSwitch::not_root;
  passwd entry;
  std::vector<char> buffer;
  error = Status::of(find_user(name, entry, buffer));
  if (error.code() == ENOENT) return UserSwitch::no_such_user;
  if (!error.ok()) return UserSwitch::failed;
  uid_t uid = entry.pw_uid;
  gid_t gid = entry.pw_gid;
  // The groups first, while the process may still change them; the user id
  // last, since it takes that power away.
  if (initgroups(entry.pw_name, gid) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0) {
    error = Status::of(errno);
    return UserSwitch::failed;
  }
  uid_t real, effective, saved;
  gid_t real_group, effective_group, saved_group;
  if (getresuid(&real, &effective, &saved) != 0 ||
      getresgid(&real_group, &effective_group, &saved_group) != 0) {
    error = Status::of(errno);
    return UserSwitch::failed;
  }
  if (real != uid || effective != uid || saved != uid || real_group != gid ||
      effective_group != gid || saved_group != gid) {
    return UserSwitch::root_regained;
  }
  if (uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) return UserSwitch::root_regained;
  return UserSwitch::done;
}


int posix_open_root_alone(const std::string& path, WalkEnd end, int& fd, bool& by_path,
                          ForeignPath& found) {
  found = ForeignPath{};
  fd = -1;
  by_path = false;
  std::deque<std::string> parts;
  if (path.empty() || path[0] != '/') {
    std::vector<char> cwd(4096);
    while (!getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE) return cannot_tell(".", errno, found);
      cwd.resize(cwd.size() * 2);
    }
    split_into(cwd.data(), parts, false);
  }
  split_into(path, parts, false);
  WalkStack stack;
  if (int error = enter(stack, AT_FDCWD, "/", "/", true, found); error != 0) {
    return found.path.empty() ? cannot_tell("/", error, found) : refused;
  }
  int links = 0, changes = 0;
  while (!parts.empty()) {
    std::string part = parts.front();
    parts.pop_front();
    bool last = parts.empty();
    // The directory above was reached and checked already, so ".." leads
    // to one that passed; "/" has none above.
    if (part == "..") {
      if (stack.steps.size() > 1) stack.pop();
      continue;
    }
    const WalkStep& here = stack.steps.back();
    int at = here.fd;
    bool here_root_only = here.root_only;
    std::string next = joined(here.path, part);
    int error = enter(stack, at, part, next, !last, found);
    if (error == 0) continue;
    if (!found.path.empty()) return refused;
    if (error == ENOENT) return ENOENT;  // nothing there that anybody could steer
    if (error != ELOOP && error != ENOTDIR) return cannot_tell(next, error, found);
    // A symbolic link (ELOOP, or ENOTDIR for a directory's open), or
    // something that is no directory.
    struct stat st;
    if (fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? ENOENT : cannot_tell(next, errno, found);
    }
    // A file on the way leads nowhere.
    if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode) && (!last || end == WalkEnd::directory)) {
      return ENOTDIR;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link is judged by who can change it: in a directory that only
      // root can change, nobody else can; in a sticky one, its owner can.
      if (st.st_uid != 0 && !here_root_only) {
        foreign(next, st, ForeignWriter{}, found);
        return refused;
      }
      if (++links > max_links) return cannot_tell(next, ELOOP, found);
      std::vector<char> target(4096);
      ssize_t length = readlinkat(at, part.c_str(), target.data(), target.size());
      if (length < 0) return cannot_tell(next, errno, found);
      if (static_cast<std::size_t>(length) >= target.size()) return cannot_tell(next, ENAMETOOLONG, found);
      std::string to(target.data(), static_cast<std::size_t>(length));
      split_into(to, parts, true);
      if (!to.empty() && to[0] == '/') {
        while (stack.steps.size() > 1) stack.pop();
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // Replaced meanwhile: looked at again, a few times.
      if (++changes > max_changes) return cannot_tell(next, EAGAIN, found);
      parts.push_front(part);
      continue;
    }
    // A file at the end (the configuration, the exception file): opened to
    // be read, or held by its path alone to be looked at.
    int flags = end == WalkEnd::file ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                                     : O_PATH | O_NOFOLLOW | O_CLOEXEC;
    int opened = openat(at, part.c_str(), flags);
    if (opened < 0) {
      if (errno == ENOENT) return ENOENT;
      if (errno != ELOOP || ++changes > max_changes) return cannot_tell(next, errno, found);
      parts.push_front(part);
      continue;
    }
    bool root_only = true;
    if (fstat(opened, &st) != 0) {
      int code = errno;
      close(opened);
      return cannot_tell(next, code, found);
    }
    if (!root_alone(opened, st, next, false, root_only, found)) {
      close(opened);
      return refused;
    }
    fd = opened;
    by_path = end != WalkEnd::file;
    return 0;
  }
  // The directory at the end must be root's alone itself: one reached by
  // ".." was checked only as one on the way.
  WalkStep& reached = stack.steps.back();
  if (!reached.root_only) {
    struct stat st;
    if (fstat(reached.fd, &st) != 0) return cannot_tell(reached.path, errno, found);
    bool root_only = true;
    root_alone(reached.fd, st, reached.path, false, root_only, found);
    return refused;
  }
  if (end == WalkEnd::file) return EISDIR;
  fd = reached.fd;
  by_path = reached.by_path;
  reached.fd = -1;
  stack.steps.pop_back();
  return 0;
}

int posix_open_chased(int at, const std::string& name, bool directory, int& fd, bool& by_path,
                      unsigned& refused_owner, bool& linked) {
  fd = -1;
  by_path = false;
  linked = false;
  std::deque<std::string> parts;
  split_into(name, parts, false);
  if (parts.empty()) return ENOENT;
  uid_t user = geteuid();
  int here = at;  // not this function's own until `owned`
  bool owned = false;
  auto move_to = [&](int next) {
    if (owned) close(here);
    here = next;
    owned = true;
  };
  auto fail = [&](int code) {
    if (owned) close(here);
    return code;
  };
  int links = 0, changes = 0;
  while (!parts.empty()) {
    std::string part = parts.front();
    parts.pop_front();
    bool last = parts.empty();
    bool want_directory = directory || !last;
    int flags = O_NOFOLLOW | O_CLOEXEC |
                (want_directory ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY);
    int next = openat(here, part.c_str(), flags);
    bool next_by_path = false;
    if (next < 0 && errno == EACCES && want_directory) {
      next = openat(here, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      next_by_path = true;
    }
    if (next >= 0) {
      if (last) {
        if (owned) close(here);
        fd = next;
        by_path = next_by_path;
        linked = links > 0;
        return 0;
      }
      move_to(next);
      continue;
    }
    // A symbolic link fails with ELOOP, or where a directory is wanted with
    // ENOTDIR: followed only when its owner has no less power than this
    // process, and only the very link whose owner was looked at.
    int error = errno;
    if (error != ELOOP && error != ENOTDIR) return fail(error);
    struct stat before, after;
    if (fstatat(here, part.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    if (!S_ISLNK(before.st_mode)) {
      if (error == ENOTDIR && !S_ISDIR(before.st_mode)) return fail(ENOTDIR);
      if (++changes > max_changes) return fail(EAGAIN);
      parts.push_front(part);  // replaced meanwhile: looked at again
      continue;
    }
    if (before.st_uid != 0 && before.st_uid != user) {
      refused_owner = before.st_uid;
      return fail(0);
    }
    if (++links > max_links) return fail(ELOOP);
    std::vector<char> target(4096);
    ssize_t length = readlinkat(here, part.c_str(), target.data(), target.size());
    if (length < 0) return fail(errno);
    if (static_cast<std::size_t>(length) >= target.size()) return fail(ENAMETOOLONG);
    if (fstatat(here, part.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 || after.st_ino != before.st_ino ||
        after.st_dev != before.st_dev || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
      if (++changes > max_changes) return fail(EAGAIN);
      parts.push_front(part);
      continue;
    }
    std::string to(target.data(), static_cast<std::size_t>(length));
    if (to.empty()) return fail(ENOENT);
    std::size_t before_count = parts.size();
    split_into(to, parts, true);
    if (to[0] == '/') {
      int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (root < 0) return fail(errno);
      move_to(root);
    }
    // A link to "/" itself leaves nothing to open at the end: "/" is.
    if (parts.size() == before_count && last) parts.push_back(".");
  }
  return fail(ENOENT);
}

namespace {

// Whether the access ACL `acl` of a file with status `st` lets user `uid`,
// a member of `groups`, have all of the permission bits `need` (read 4,
// write 2, enter 1), as the system checks them: the owner's entry, else the
// user's own entry, else the group entries it matches (the owning group's
// and named groups'), one of which must hold all of `need`, else others'.
// Every entry but the owner's and others' is limited by the mask. Returns
// 1 or 0, or -1 for a form not known.
int acl_grants(const std::vector<unsigned char>& acl, const struct stat& st, uid_t uid,
               const std::vector<gid_t>& groups, unsigned need) {
  if (acl.size() < 4 || (acl.size() - 4) % acl_entry_size != 0 ||
      little_endian(acl.data(), 4) != acl_version) {
    return -1;
  }
  unsigned mask = 07, user_obj = 0, other = 0;
  int named_user = -1;
  bool in_group = false;
  std::vector<unsigned> group_entries;  // the perms of the group entries it matches
  auto member = [&](std::uint32_t gid) {
    return std::find(groups.begin(), groups.end(), static_cast<gid_t>(gid)) != groups.end();
  };
  for (std::size_t at = 4; at < acl.size(); at += acl_entry_size) {
    auto tag = static_cast<std::uint16_t>(little_endian(&acl[at], 2));
    unsigned perm = little_endian(&acl[at + 2], 2) & 07;
    std::uint32_t id = little_endian(&acl[at + 4], 4);
    switch (tag) {
      case acl_user_obj: user_obj = perm; break;
      case acl_user: if (id == uid) named_user = static_cast<int>(perm); break;
      case acl_group_obj:
      case acl_group:
        if (member(tag == acl_group ? id : st.st_gid)) {
          in_group = true;
          group_entries.push_back(perm);
        }
        break;
      case acl_mask: mask = perm; break;
      case acl_other: other = perm; break;
      default: return -1;
    }
  }
  auto holds = [need](unsigned perm) { return (perm & need) == need ? 1 : 0; };
  if (st.st_uid == uid) return holds(user_obj);
  if (named_user >= 0) return holds(static_cast<unsigned>(named_user) & mask);
  if (in_group) {
    for (unsigned perm : group_entries) {
      if (holds(perm & mask)) return 1;
    }
    return 0;
  }
  return holds(other);
}

// The groups of user `uid` as the system gives them at a login (its own
// group and those that list it), each user's asked once; empty when the
// system knows no such user.
const std::vector<gid_t>& groups_of(uid_t uid) {
  static std::map<uid_t, std::vector<gid_t>> known;
  auto [at, added] = known.try_emplace(uid);
  if (!added) return at->second;
  passwd entry;
  std::vector<char> buffer;
  if (find_user(std::to_string(uid), entry, buffer) != 0) return at->second;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  while (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(std::max(static_cast<std::size_t>(count), groups.size() * 2));
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<std::size_t>(count));
  at->second = std::move(groups);
  return at->second;
}

}  // namespace

int posix_withheld_from_owner(int dir, int fd, const struct stat& st, unsigned& owner) {
  owner = 0;
  if (geteuid() != 0) return 0;
  struct stat above;
  if (fstat(dir, &above) != 0) return errno;
  if (above.st_uid == 0) return 0;
  uid_t user = above.st_uid;
  const std::vector<gid_t>& groups = groups_of(user);
  unsigned need = S_ISDIR(st.st_mode) ? 05 : 04;  // read, and enter a directory
  std::vector<unsigned char> acl;
  if (int error = read_access_acl(fd, acl); error != 0 && error != ENOTSUP) return error;
  int grants;
  if (!acl.empty()) {
    grants = acl_grants(acl, st, user, groups, need);
  } else if (st.st_uid == user) {
    grants = ((st.st_mode >> 6) & need) == need;
  } else if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) {
    grants = ((st.st_mode >> 3) & need) == need;
  } else {
    grants = (st.st_mode & need) == need;
  }
  if (grants != 1) owner = user;
  return 0;
}

bool posix_only_root_can_change(const std::string& path, ForeignPath& found) {
  int fd = -1;
  bool path_only = false;
  posix_open_root_alone(path, WalkEnd::any, fd, path_only, found);
  if (fd >= 0) close(fd);
  return found.path.empty();
}

}  // namespace kelpie
