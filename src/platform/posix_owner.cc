// Who the run is on POSIX: whether it has root's power, how it becomes the
// mail user for good, and whether a path that a run as root acts in is
// root's alone (as logrotate refuses a log directory that another user can
// write unless it is told which user to become).
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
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

// True when a user other than root may write the directory whose status is
// `st`: others may, or a group other than root's.
bool others_may_write(const struct stat& st) {
  return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
}

// Fills `found` for `path`, whose status `st` shows another user's power
// over it; returns false for the caller to return.
bool foreign(const std::string& path, const struct stat& st, ForeignPath& found) {
  found.path = path;
  found.link = S_ISLNK(st.st_mode);
  found.owner = user_name(st.st_uid);
  found.root_owned = st.st_uid == 0;
  found.writer.clear();
  if (st.st_uid == 0 && (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 &&
      (st.st_mode & S_IWOTH) == 0) {
    found.writer = group_name(st.st_gid);
  }
  return false;
}

bool unexaminable(const std::string& path, int error, ForeignPath& found) {
  found.path = path;
  found.error = error;
  return false;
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

std::string parent_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// How many symbolic links one check follows before it gives up, as the
// system itself does.
constexpr int max_links = 40;

}  // namespace

bool running_as_root() { return geteuid() == 0; }

UserSwitch become_user(const std::string& name, int& error) {
  error = 0;
  if (geteuid() != 0) return UserSwitch::not_root;
  passwd entry;
  std::vector<char> buffer;
  error = find_user(name, entry, buffer);
  if (error == ENOENT) return UserSwitch::no_such_user;
  if (error != 0) return UserSwitch::failed;
  uid_t uid = entry.pw_uid;
  gid_t gid = entry.pw_gid;
  // The groups first, while the process may still change them; the user id
  // last, since it takes that power away.
  if (initgroups(entry.pw_name, gid) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0) {
    error = errno;
    return UserSwitch::failed;
  }
  uid_t real, effective, saved;
  gid_t real_group, effective_group, saved_group;
  if (getresuid(&real, &effective, &saved) != 0 ||
      getresgid(&real_group, &effective_group, &saved_group) != 0) {
    error = errno;
    return UserSwitch::failed;
  }
  if (real != uid || effective != uid || saved != uid || real_group != gid ||
      effective_group != gid || saved_group != gid) {
    return UserSwitch::root_regained;
  }
  if (uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) return UserSwitch::root_regained;
  return UserSwitch::done;
}

bool posix_only_root_can_change(const std::string& dir, ForeignPath& found, RootOnlyDirs& known) {
  found = ForeignPath{};
  std::deque<std::string> parts;
  if (dir.empty() || dir[0] != '/') {
    std::vector<char> cwd(4096);
    while (!getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE) return unexaminable(".", errno, found);
      cwd.resize(cwd.size() * 2);
    }
    split_into(cwd.data(), parts, false);
  }
  split_into(dir, parts, false);
  std::string current = "/";
  struct stat st;
  if (!known.count(current)) {
    if (lstat("/", &st) != 0) return unexaminable("/", errno, found);
    if (st.st_uid != 0 || others_may_write(st)) return foreign("/", st, found);
    known[current] = true;
  }
  int links = 0;
  while (!parts.empty()) {
    std::string part = parts.front();
    parts.pop_front();
    // Every directory above was checked already, so ".." leads to one that
    // passed.
    if (part == "..") {
      current = parent_of(current);
      continue;
    }
    std::string next = joined(current, part);
    auto passed = known.find(next);
    if (passed != known.end() && (passed->second || !parts.empty())) {
      current = next;
      continue;
    }
    if (lstat(next.c_str(), &st) != 0) {
      if (errno == ENOENT) return true;  // nothing there that anybody could steer
      return unexaminable(next, errno, found);
    }
    if (st.st_uid != 0) return foreign(next, st, found);
    if (S_ISLNK(st.st_mode)) {
      if (++links > max_links) return unexaminable(next, ELOOP, found);
      std::vector<char> target(4096);
      ssize_t length = readlink(next.c_str(), target.data(), target.size());
      if (length < 0) return unexaminable(next, errno, found);
      if (static_cast<std::size_t>(length) >= target.size()) {
        return unexaminable(next, ENAMETOOLONG, found);
      }
      std::string to(target.data(), static_cast<std::size_t>(length));
      split_into(to, parts, true);
      // assign, not = "/": GCC 12 at -O2 warns of a false overlap there.
      if (!to.empty() && to[0] == '/') current.assign(1, '/');
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // A file at the end (the configuration) must be root's alone as well;
      // one on the way leads nowhere.
      if (parts.empty() && others_may_write(st)) return foreign(next, st, found);
      return true;
    }
    // A sticky directory protects the root-owned entry in it from every
    // other user; the directory acted in itself must be root's alone.
    if (others_may_write(st) && (parts.empty() || (st.st_mode & S_ISVTX) == 0)) {
      return foreign(next, st, found);
    }
    known[next] = !others_may_write(st);
    current = next;
  }
  // The directory acted in: a path ending in ".." ends in one checked only
  // as one on the way.
  auto passed = known.find(current);
  if (passed != known.end() && passed->second) return true;
  if (lstat(current.c_str(), &st) != 0) return unexaminable(current, errno, found);
  if (others_may_write(st)) return foreign(current, st, found);
  return true;
}

}  // namespace kelpie
