#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelpie::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& base) {
  std::string root = base.empty() ? fs::temp_directory_path().string() : base;
  std::string templ = root + "/kelpie-test-XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp(" + templ + ") failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // Tests may leave read-only directories behind; make everything writable
  // before removing it.
  shell("chmod -R u+rwx '" + path_ + "' 2>/dev/null");
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& content) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void make_dirs(const std::string& path) { fs::create_directories(path); }

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int shell(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

ProgramResult run_kelpie(const std::string& dir, const std::string& prefix) {
  return run_kelpie_args(dir, {}, prefix);
}

ProgramResult run_kelpie_args(const std::string& dir, const std::vector<std::string>& args,
                              const std::string& prefix) {
  std::string binary = dir + "/kelpie";
  fs::copy_file(KELPIE_BINARY, binary, fs::copy_options::overwrite_existing);
  TempDir capture;
  std::string command = "cd " + shell_quote(dir) + " && " + prefix + " ./kelpie";
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  command += " </dev/null >'" + capture.path() + "/out' 2>'" + capture.path() + "/err'";
  ProgramResult result;
  result.exit_code = shell(command);
  result.out = read_file(capture.path() + "/out");
  result.err = read_file(capture.path() + "/err");
  return result;
}

pid_t start_kelpie(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) == 0) execl("./kelpie", "./kelpie", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

long FailingReader::read(char* buffer, std::size_t size) {
  if (position_ >= text_.size()) return -1;
  std::size_t count = std::min(size, text_.size() - position_);
  std::memcpy(buffer, text_.data() + position_, count);
  position_ += count;
  return static_cast<long>(count);
}

TestRun::TestRun()
    : real_fs(make_posix_file_system()),
      fs(*real_fs),
      console(terminal, clock),
      run(fs, clock, console) {}

std::vector<std::string> screen_text(const Console& console) {
  std::vector<std::string> rows;
  for (int row = 1; row <= screen_rows; ++row) {
    std::string line;
    for (int column = 1; column <= screen_columns; ++column) {
      line += static_cast<char>(console.cell(column, row).ch);
    }
    rows.push_back(line);
  }
  return rows;
}

}  // namespace kelpie::test
