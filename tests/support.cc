/*
 * Gives the tests temporary directories, file helpers and two ways to run the program: as a child
 * process and inside the test process. The helpers that depend on the system exist twice, for
 * Windows and for POSIX, and the shared code further down builds on whichever was compiled. A
 * captured run copies the binary into the test's directory, sends its output to files in a
 * separate temporary directory and reads them back into the result. The POSIX part can also start
 * a process without waiting for it, wait until it is stopped, then resume it and collect its exit
 * code.
 */
#include "support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/display.h"
#include "app/session.h"
#include "witness/stop.h"
#include "platform/names.h"

namespace kelpie::test {

namespace fs = std::filesystem;

#ifdef _WIN32

// Paths in the tests are UTF-8, as inside the program; the library would
// read a narrow path in the ANSI code page.
fs::path host_path(const std::string& path) { return fs::path(std::u8string(path.begin(), path.end())); }

std::string text_of(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// create_directory returns false when the name is already taken, so the loop draws another number,
// up to 100 times. Other errors, such as a missing root, throw from create_directory itself.
TempDir::TempDir(const std::string& base) {
  std::string root = base.empty() ? text_of(fs::temp_directory_path()) : base;
  if (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = root + "\\kelpie-test-" + std::to_string(random());
    if (fs::create_directory(host_path(candidate))) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary directory below " + root);
}

TempDir::~TempDir() {
  // Tests may leave read-only files behind; make everything writable first.
  std::error_code ignored;
  // The error_code overloads keep this destructor from throwing: a failed step ends the walk or
  // leaves one entry as it was.
  for (auto it = fs::recursive_directory_iterator(host_path(path_), ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(host_path(path_), ignored);
}

// symlink_status looks at the link itself, so a dangling link counts as existing.
bool exists(const std::string& path) { return fs::exists(fs::symlink_status(host_path(path))); }

// Walks the path from its last name to its first. For "a/.b/c" it looks at "c", then ".b", where
// it runs attrib on "a/.b", then "a".
bool hide_dot_names(const std::string& path) {
  for (std::size_t end = path.size(); end > 0;) {
    std::size_t start = path.find_last_of("/\\", end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string name = path.substr(start, end - start);
    // The length test passes over "." and the empty names that a trailing or doubled separator
    // yields.
    if (name.size() > 1 && name[0] == '.' && name != "..") {
      if (shell("attrib +h \"" + path.substr(0, end) + "\"") != 0) return false;
    }
    end = start > 0 ? start - 1 : 0;
  }
  return true;
}

bool make_read_only(const std::string& path) {
  return shell("attrib +r \"" + path + "\"") == 0;
}

int shell(const std::string& command) { return std::system(command.c_str()); }

const char* const binary_name = "kelpie.exe";

// The command of run_kelpie_args for cmd.exe.
std::string kelpie_command(const std::string& dir, const std::string& prefix,
                           const std::vector<std::string>& args, const std::string& capture) {
  // The /d lets cd change the drive as well. The prefix goes in unquoted, so it can hold several
  // words of shell text.
  std::string command = "cd /d \"" + dir + "\" && " + prefix + " kelpie.exe";
  for (const std::string& arg : args) command += " \"" + arg + "\"";
  return command + " <NUL >\"" + capture + "\\out\" 2>\"" + capture + "\\err\"";
}

#else

fs::path host_path(const std::string& path) { return fs::path(path); }

std::string text_of(const fs::path& path) { return path.string(); }

TempDir::TempDir(const std::string& base) {
  std::string root = base.empty() ? fs::temp_directory_path().string() : base;
  std::string templ = root + "/kelpie-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable copy that ends in a null byte.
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

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool hide_dot_names(const std::string&) { return true; }

bool make_read_only(const std::string& path) { return chmod(path.c_str(), 0444) == 0; }

int shell(const std::string& command) {
  int status = std::system(command.c_str());
  // -1 stands for a shell that could not be started or did not exit normally; real exit codes are
  // 0 to 255, so the two cannot be confused.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

const char* const binary_name = "kelpie";

// The command of run_kelpie_args for the POSIX shell.
std::string kelpie_command(const std::string& dir, const std::string& prefix,
                           const std::vector<std::string>& args, const std::string& capture) {
  // With && the program does not start when cd fails. Input comes from /dev/null, so a read from
  // it meets end of file instead of waiting.
  std::string command = "cd " + shell_quote(dir) + " && " + prefix + " ./kelpie";
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  return command + " </dev/null >'" + capture + "/out' 2>'" + capture + "/err'";
}

// Returns at once with the child's pid, which the caller has to wait for. The binary must already
// be in dir, as nothing is copied here.
pid_t start_kelpie(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) == 0) execl("./kelpie", "./kelpie", static_cast<char*>(nullptr));
    // Reached when chdir or execl fails. _exit leaves the stdio buffers and exit handlers
    // inherited from the test process alone; exit would run them a second time.
    _exit(127);
  }
  return pid;
}

pid_t start_shell(const std::string& command) {
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

namespace {

// The tests drop to nobody, a user without a home of its own: its runs lock
// in /run/kelpie/65534, which only root makes. Made here, as a sysop makes
// it for such a user.
[[maybe_unused]] const bool nobody_lock_place = [] {
  if (geteuid() != 0) return false;
  if (mkdir("/run/kelpie", 0755) != 0 && chmod("/run/kelpie", 0755) != 0) return false;
  // A directory left by an earlier run is accepted, and the chown below then sets its owner again.
  if (mkdir("/run/kelpie/65534", 0700) != 0 && errno != EEXIST) return false;
  return chown("/run/kelpie/65534", 65534, 65534) == 0;
}();

// The state of a process by /proc (R, S, T, t, Z, ...); 0 when it is gone.
char process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself contain spaces and ")", so the search runs from the end. In
  // "12 (a) b) T 1" the state is the T two characters after the last ")".
  std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

}  // namespace

// Polls for at least 30 seconds (600 rounds of 50 ms). A missing or empty pid file reads as 0 and
// is tried again; once a positive pid is found it is kept and handed back through pid.
bool wait_until_stopped(const std::string& pid_file, pid_t& pid) {
  pid = 0;
  bool stopped = false;
  for (int i = 0; i < 600 && !stopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (pid <= 0) pid = std::atoi(read_file(pid_file).c_str());
    stopped = pid > 0;
    // A single stopped state may be passing, so ten looks in a row, 20 ms apart, must all agree;
    // one that differs sends the outer loop round again.
    for (int look = 0; look < 10 && stopped; ++look) {
      char state = process_state(pid);
      stopped = state == 'T' || state == 't';
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return stopped;
}

// The child waited for may be a shell from start_shell, while kelpie is the process to wake. Gives
// up after about 60 seconds (1200 rounds of 50 ms), fails the test and returns -1.
int resume_and_wait(pid_t child, pid_t kelpie) {
  int status = 0;
  for (int i = 0; i < 1200; ++i) {
    // Sent in every round, because the process may stop again after it was resumed. The check
    // matters: kill with 0 or -1 would signal a whole group of processes.
    if (kelpie > 0) kill(kelpie, SIGCONT);
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the run did not end";
  if (kelpie > 0) kill(kelpie, SIGKILL);
  // Waits without a time limit so that the child is reaped and does not stay a zombie.
  waitpid(child, &status, 0);
  return -1;
}

#endif

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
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
  fs::copy_file(KELPIE_BINARY, host_path(dir + "/" + binary_name), fs::copy_options::overwrite_existing);
  // Kept apart from dir so that the captured files do not appear among those of the test. It is
  // removed on return, so both files are read before that.
  TempDir capture;
  ProgramResult result;
  result.exit_code = shell(kelpie_command(dir, prefix, args, capture.path()));
  result.out = read_file(capture / "out");
  result.err = read_file(capture / "err");
  return result;
}

// Without a system directory the path is built in dir, with no look at whether the file is there.
// Otherwise a path is returned only when the system directory does not exist; an empty string
// means it exists or could not be checked.
std::string missing_config_path(const std::string& dir) {
  if (system_config_dir.empty()) return dir + path_separator + "KELPIE.CFG";
  std::error_code error;
  if (fs::exists(host_path(std::string(system_config_dir)), error) || error) return {};
  // No separator is added, so system_config_dir has to end in one.
  return std::string(system_config_dir) + "KELPIE.CFG";
}

void write_file(const std::string& path, const std::string& content) {
  fs::path p = host_path(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that cannot be opened reads as empty text; process_state and wait_until_stopped rely on
// this.
std::string read_file(const std::string& path) {
  std::ifstream in(host_path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
#ifdef _WIN32
  // Logs end their lines in "\r\n" here; the tests compare them in the
  // program's internal form.
  std::string bytes = text.str();
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Drops a "\r" only directly before "\n"; a lone one stays.
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
  }
  return out;
#else
  return text.str();
#endif
}

void make_dirs(const std::string& path) { fs::create_directories(host_path(path)); }

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(host_path(dir), ec)) {
    names.push_back(text_of(entry.path().filename()));
  }
  // Directory iteration has no fixed order, so sorting makes the result comparable. A directory
  // that cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

// Hands out the text and then reports an error (-1). With five bytes of text and a buffer of four,
// the calls return 4, 1 and -1.
long FailingReader::read(char* buffer, std::size_t size) {
  if (position_ >= text_.size()) return -1;
  std::size_t count = std::min(size, text_.size() - position_);
  std::memcpy(buffer, text_.data() + position_, count);
  position_ += count;
  return static_cast<long>(count);
}

// Members are initialised in the order the class declares them, so real_fs must stand before fs,
// which is taken from what it points to.
TestRun::TestRun()
    : real_fs(make_system_file_system()),
      fs(*real_fs),
      console(terminal, clock),
      run(fs, clock, console) {
  // The display is drawn on the console's model, as in a terminal, so that
  // tests can read it.
  screen = show_on_screen(run);
}

// A FatalStop from either step becomes its exit code; any other exception passes on to the test.
int run_program_here(Run& run, const std::string& program_dir) {
  try {
    start_up(run, with_own_separators(program_dir + "/"));
    run_program(run);
  } catch (const FatalStop& stop) {
    return stop.code;
  }
  return exit_ok;
}

// Console cells count from 1, so rows[0] is screen row 1. Each string has the full screen width,
// trailing blanks included.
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
