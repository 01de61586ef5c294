// The least file-system work that Kelpie's algorithm must do, and nothing
// else: for each inbound file, list every outbound directory for flow files
// and open, read and close each of them, testing the name. No log, no
// screen, no moves. Prints the number of files that no flow file names, or
// with --names their names, one a line.
//
//   floor INBOUND_DIR OUTBOUND_DIR [--names]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool is_flow_name(const char* name) {
  std::size_t n = std::strlen(name);
  return n >= 4 && name[n - 4] == '.' && upper(name[n - 2]) == 'L' && upper(name[n - 1]) == 'O';
}

std::vector<std::string> subdirectories(const std::string& root) {
  std::vector<std::string> dirs{root};
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    DIR* d = opendir(dirs[i].c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.' && e->d_type == DT_DIR) dirs.push_back(dirs[i] + e->d_name + "/");
    }
    closedir(d);
  }
  return dirs;
}

// Reads the whole file into one buffer that is reused for every file,
// upper-cases it in place and looks for the name.
bool named_in(const std::string& path, const std::string& name) {
  static std::string text;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  text.clear();
  char buffer[16384];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  for (char& c : text) c = upper(c);
  return text.find(name) != std::string::npos;
}

bool named_anywhere(const std::vector<std::string>& dirs, const std::string& name) {
  bool found = false;
  for (const std::string& dir : dirs) {
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      if (is_flow_name(e->d_name) && named_in(dir + e->d_name, name)) found = true;
    }
    closedir(d);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  bool names = argc == 4 && std::strcmp(argv[3], "--names") == 0;
  if (argc != 3 && !names) {
    std::fprintf(stderr, "usage: floor INBOUND_DIR OUTBOUND_DIR [--names]\n");
    return 2;
  }
  std::string inbound = std::string(argv[1]) + "/";
  std::vector<std::string> dirs = subdirectories(std::string(argv[2]) + "/");
  int unnamed = 0;
  DIR* d = opendir(inbound.c_str());
  if (!d) return 1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || e->d_type != DT_REG) continue;
    std::string name = e->d_name;
    std::transform(name.begin(), name.end(), name.begin(), upper);
    if (named_anywhere(dirs, name)) continue;
    ++unnamed;
    if (names) std::printf("%s\n", e->d_name);
  }
  closedir(d);
  if (!names) std::printf("%d\n", unnamed);
  return 0;
}
