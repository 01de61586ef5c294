// The limit: the least work that deciding every inbound file takes, with
// nothing kept fresh and nothing promised beyond the answer. Every
// directory is opened once and listed through its descriptor with
// getdents64; the inbound is listed first, and its names, upper-cased, are
// the only ones looked up: each flow file is opened once through its
// directory's descriptor and read to its end, and each line's file name is
// looked up among them (nothing is kept of the other lines). Each .tic of
// the inbound is read once for the file it describes. Each file is then
// decided as the program decides it (an exception, named by a flow file,
// described by a .tic, or not), and the log lines a run writes for it go to
// the log in one write at the end. With --move each unnamed file is moved
// to MOVE_DIR with one renameat2 (and no journal, no last look); with
// --lease it is first opened and a read lease taken and checked, as the
// program does to tell that no one holds the file open for writing, so that
// the difference from --move is what that check costs. Prints the number of
// files that no flow file names.
//
//   limit [--move [--lease]] INBOUND_DIR OUTBOUND_DIR EXCEPTION_FILE MOVE_DIR LOG
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dir_search.h"

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool ends_folded(std::string_view name, std::string_view tail) {
  if (name.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (upper(name[name.size() - tail.size() + i]) != tail[i]) return false;
  }
  return true;
}

bool is_flow_name(std::string_view name) {
  std::size_t n = name.size();
  return n >= 4 && name[n - 4] == '.' && upper(name[n - 2]) == 'L' && upper(name[n - 1]) == 'O';
}

// One directory's entries through its descriptor: `each(name, type)` for
// every entry but "." and "..".
template <typename Each>
bool list(int fd, Each each) {
  alignas(8) static char buffer[65536];
  for (;;) {
    ssize_t n = getdents64(fd, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      each(std::string_view(name), type);
    }
  }
}

// The whole file `name` in `dir` into `text` (reused from file to file).
bool read_at(int dir, const char* name, std::string& text) {
  text.clear();
  int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  static char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return n == 0;
}

// The inbound's names, upper-cased, each with its place in the sorted list.
class Names {
 public:
  explicit Names(const std::vector<std::string>& files) {
    upper_.reserve(files.size());
    for (const std::string& file : files) {
      std::string key = file;
      std::transform(key.begin(), key.end(), key.begin(), upper);
      upper_.push_back(std::move(key));
    }
    index_.reserve(files.size() * 2);
    for (std::size_t i = 0; i < upper_.size(); ++i) index_.emplace(upper_[i], i);
  }
  // The place of `name` (any case), or -1.
  long find(std::string_view name) const {
    char key[256];
    if (name.empty() || name.size() > sizeof key) return -1;
    for (std::size_t i = 0; i < name.size(); ++i) key[i] = upper(name[i]);
    auto it = index_.find(std::string_view(key, name.size()));
    return it == index_.end() ? -1 : static_cast<long>(it->second);
  }

 private:
  std::vector<std::string> upper_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// `each(line)` for every line of `text` before any Ctrl-Z.
template <typename Each>
void lines(std::string_view text, Each each) {
  std::size_t stop = text.find('\x1a');
  if (stop != std::string_view::npos) text = text.substr(0, stop);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) each(text.substr(at, end - at));
    at = end + 1;
  }
}

std::string_view last_part(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  bool move = false, lease = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--move") == 0) move = true, ++arg;
  if (move && arg < argc && std::strcmp(argv[arg], "--lease") == 0) lease = true, ++arg;
  if (argc - arg != 5) {
    std::fprintf(stderr, "usage: limit [--move [--lease]] INBOUND_DIR OUTBOUND_DIR EXCEPTION_FILE MOVE_DIR LOG\n");
    return 2;
  }
  const char* inbound_path = argv[arg];
  const char* outbound_path = argv[arg + 1];
  const char* exception_path = argv[arg + 2];
  std::string move_dir = std::string(argv[arg + 3]) + "/";
  const char* log_path = argv[arg + 4];
  const int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

  // The inbound, listed once, in the order the run shows it.
  int inbound = open(inbound_path, dir_flags);
  if (inbound < 0) return 1;
  std::vector<std::string> files;
  if (!list(inbound, [&](std::string_view name, unsigned char type) {
        if (type == DT_REG) files.emplace_back(name);
      })) {
    return 1;
  }
  std::sort(files.begin(), files.end());
  Names names(files);
  std::vector<char> in_flow(files.size(), 0);
  std::vector<long> described_by(files.size(), -1);

  // Each .tic once: the file its File, Lfile or Fullname line names.
  std::string text;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!ends_folded(files[i], ".TIC")) continue;
    if (!read_at(inbound, files[i].c_str(), text)) return 1;
    lines(text, [&](std::string_view line) {
      std::size_t space = line.find_first_of(" \t");
      if (space == std::string_view::npos) return;
      std::string key(line.substr(0, space));
      std::transform(key.begin(), key.end(), key.begin(), upper);
      if (key != "FILE" && key != "LFILE" && key != "FULLNAME") return;
      std::string_view value = line.substr(space + 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      long at = names.find(last_part(value));
      if (at >= 0 && described_by[static_cast<std::size_t>(at)] < 0) {
        described_by[static_cast<std::size_t>(at)] = static_cast<long>(i);
      }
    });
  }

  // The outbound tree: each directory opened and listed once, each flow
  // file read once, and only the inbound's names looked up.
  std::vector<int> dirs;
  int root = open(outbound_path, dir_flags);
  if (root < 0) return 1;
  dirs.push_back(root);
  std::vector<std::string> flows;
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    flows.clear();
    std::vector<std::string> subdirs;
    if (!list(dirs[d], [&](std::string_view name, unsigned char type) {
          if (type == DT_DIR) subdirs.emplace_back(name);
          else if (type == DT_REG && is_flow_name(name)) flows.emplace_back(name);
        })) {
      return 1;
    }
    for (const std::string& flow : flows) {
      if (!read_at(dirs[d], flow.c_str(), text)) return 1;
      lines(text, [&](std::string_view line) {
        while (!line.empty() && (line[0] == '^' || line[0] == '#' || line[0] == '~')) line.remove_prefix(1);
        long at = names.find(last_part(line));
        if (at >= 0) in_flow[static_cast<std::size_t>(at)] = 1;
      });
    }
    for (const std::string& sub : subdirs) {
      int fd = openat(dirs[d], sub.c_str(), dir_flags);
      if (fd < 0) return 1;
      dirs.push_back(fd);
    }
    close(dirs[d]);
  }

  std::vector<std::string> patterns;
  std::string exceptions;
  int cwd = AT_FDCWD;
  if (!read_at(cwd, exception_path, exceptions)) return 1;
  for (std::size_t at = 0; at < exceptions.size();) {
    std::size_t end = exceptions.find_first_of(" \t\r\n", at);
    if (end == std::string::npos) end = exceptions.size();
    if (end > at) patterns.push_back(exceptions.substr(at, end - at));
    at = end + 1;
  }

  int target = -1;
  if (move && (target = open(move_dir.c_str(), dir_flags)) < 0) return 1;

  char when[32];
  std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", std::localtime(&now));
  std::string stamp = std::string(when) + " KELPIE ";
  std::string log = "KELPIE V" KELPIE_VERSION " OS/2 started on " + std::string(when) + "\n\n";
  auto line = [&](std::string_view part, std::string_view data = {}) {
    log += stamp;
    log += part;
    log += data;
    log += '\n';
  };
  int unnamed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    line("##File in Inbound : ", file);
    bool excepted = std::any_of(patterns.begin(), patterns.end(),
                                [&](const std::string& p) { return kelpie::wildcard_match(p, file); });
    if (excepted) {
      line("File is declared as an exception!");
      continue;
    }
    line("File is NOT declared as an exception!");
    line("Scanning .?lo files for : ", file);
    if (in_flow[i]) {
      line("File found in .?LO File!");
      continue;
    }
    line("File NOT found in .?LO File!");
    if (described_by[i] >= 0) {
      line("File is described by a .TIC file: ", files[static_cast<std::size_t>(described_by[i])]);
      continue;
    }
    ++unnamed;
    line("Moving file to ", move_dir);
    if (!move) {
      line("Moving is turned off !");
      continue;
    }
    int held = -1;
    if (lease) {
      held = openat(inbound, file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
      if (held < 0 || fcntl(held, F_SETLEASE, F_RDLCK) != 0 || fcntl(held, F_GETLEASE) != F_RDLCK) return 1;
    }
    if (renameat2(inbound, file.c_str(), target, file.c_str(), RENAME_NOREPLACE) != 0) return 1;
    if (held >= 0) close(held);
  }
  line("NO MORE FILES IN INBOUNDDIRECTORY!");
  log += "--- KELPIE SESSION FINISHED by the Kelpie developers\n\n";
  int fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, log.data(), log.size()) != static_cast<ssize_t>(log.size()) || close(fd) != 0) {
    return 1;
  }
  std::printf("%d\n", unnamed);
  return 0;
}
