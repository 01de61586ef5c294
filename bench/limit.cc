// The limit: what deciding every inbound file costs when each directory is
// listed once, each flow file read once, and nothing is kept fresh. It
// walks the outbound tree, reads every flow file into one set of names,
// lists the inbound once, decides each file there (an exception, matched
// as the program matches it, named by a flow file, or not) and writes the log lines a run with moving off writes
// for it, all with one open of the log. Prints the number of files that no
// flow file names.
//
//   limit INBOUND_DIR OUTBOUND_DIR EXCEPTION_FILE MOVE_DIR LOG
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/dir_search.h"

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool is_flow_name(std::string_view name) {
  std::size_t n = name.size();
  return n >= 4 && name[n - 4] == '.' && upper(name[n - 2]) == 'L' && upper(name[n - 1]) == 'O';
}

std::string read_all(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// Every line's file name, upper-cased, into `names`.
void take_names(const std::string& text, std::unordered_set<std::string>& names) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    std::size_t slash = line.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? line : line.substr(slash + 1);
    while (!name.empty() && (name[0] == '^' || name[0] == '#' || name[0] == '~')) name.remove_prefix(1);
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), upper);
    if (!key.empty()) names.insert(std::move(key));
    at = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: limit INBOUND_DIR OUTBOUND_DIR EXCEPTION_FILE MOVE_DIR LOG\n");
    return 2;
  }
  std::string inbound = std::string(argv[1]) + "/";
  std::string move_dir = std::string(argv[4]) + "/";

  // The outbound tree, each directory listed once, each flow file read once.
  std::unordered_set<std::string> named;
  std::vector<std::string> dirs{std::string(argv[2]) + "/"};
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    DIR* d = opendir(dirs[i].c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (e->d_type == DT_DIR) {
        dirs.push_back(dirs[i] + e->d_name + "/");
      } else if (is_flow_name(e->d_name)) {
        take_names(read_all(dirs[i] + e->d_name), named);
      }
    }
    closedir(d);
  }

  std::vector<std::string> patterns;
  std::string exceptions = read_all(argv[3]);
  for (std::size_t at = 0; at < exceptions.size();) {
    std::size_t end = exceptions.find_first_of(" \t\r\n", at);
    if (end == std::string::npos) end = exceptions.size();
    if (end > at) patterns.push_back(exceptions.substr(at, end - at));
    at = end + 1;
  }

  // The inbound, listed once, in the order the run shows it.
  std::vector<std::string> files;
  DIR* d = opendir(inbound.c_str());
  if (!d) return 1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.' && e->d_type == DT_REG) files.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(files.begin(), files.end());

  char when[32];
  std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", std::localtime(&now));
  std::string stamp = std::string(when) + " KELPIE ";
  std::string log = "KELPIE V" KELPIE_VERSION " OS/2 started on " + std::string(when) + "\n\n";
  auto line = [&](std::string_view text, std::string_view data = {}) {
    log += stamp;
    log += text;
    log += data;
    log += '\n';
  };
  int unnamed = 0;
  for (const std::string& file : files) {
    line("##File in Inbound : ", file);
    bool excepted = std::any_of(patterns.begin(), patterns.end(),
                                [&](const std::string& p) { return kelpie::wildcard_match(p, file); });
    if (excepted) {
      line("File is declared as an exception!");
      continue;
    }
    line("File is NOT declared as an exception!");
    line("Scanning .?lo files for : ", file);
    std::string key = file;
    std::transform(key.begin(), key.end(), key.begin(), upper);
    if (named.count(key) != 0) {
      line("File found in .?LO File!");
      continue;
    }
    ++unnamed;
    line("File NOT found in .?LO File!");
    line("Moving file to ", move_dir);
    line("Moving is turned off !");
  }
  line("NO MORE FILES IN INBOUNDDIRECTORY!");
  log += "--- KELPIE SESSION FINISHED by the Kelpie developers\n\n";
  int fd = open(argv[5], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, log.data(), log.size()) != static_cast<ssize_t>(log.size()) || close(fd) != 0) {
    return 1;
  }
  std::printf("%d\n", unnamed);
  return 0;
}
