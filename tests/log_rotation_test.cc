// The log rotated during a run, as logrotate does it: renamed away and made
// anew ("create"), or copied and truncated ("copytruncate"). The real binary
// is stopped between two inbound files (strace stops it as its write of the
// first file's lines returns) while the log is rotated, and then let go on:
// the old and the new log together hold every line of the run. And logrotate
// itself, rotating again and again while a run writes its lines as fast as
// it can: the rotated logs, oldest first, hold the run's log whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace kelpie::test {
namespace {

namespace fs = std::filesystem;

// A node with two inbound files named nowhere, moving off, and its log.
struct Node {
  TempDir dir;
  Node() {
    make_dirs(dir / "out");
    make_dirs(dir / "move");
    write_file(dir / "in/a.pkt", "a\n");
    write_file(dir / "in/b.pkt", "b\n");
    write_file(dir / "KELPIE.CFG", "OUTBOUND " + (dir / "out") + " INBOUND " + (dir / "in") +
                                       " MOVE " + (dir / "move") + " LOGFILE " + log() +
                                       " LOGONLY yes BINKSTYLE no\n");
    fs::copy_file(KELPIE_BINARY, dir / "kelpie");
  }
  std::string log() const { return dir / "kelpie.log"; }
};

// The log without its start line and the empty line after it (the start
// line holds the time).
std::string after_start_line(const std::string& log) { return log.substr(log.find("\n\n") + 2); }

// The lines of one file of the node, named nowhere with moving off.
std::string file_lines(const Node& node, const std::string& name) {
  return "##File in Inbound : " + name + "\nFile is NOT declared as an exception!\n" +
         "Scanning .?lo files for : " + name + "\nFile NOT found in .?LO File!\nMoving file to " +
         (node.dir / "move/") + "\nMoving is turned off !\n";
}

// Runs the node's kelpie, stopped after it wrote a.pkt's lines, while
// `rotate` runs. Returns the exit code.
int run_rotated(const Node& node, const std::function<void()>& rotate) {
  std::string command = "cd " + shell_quote(node.dir.path()) +
                        " && exec env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -P " +
                        shell_quote(node.log()) +
                        " -e trace=write -e inject=write:signal=SIGSTOP:when=2"
                        " sh -c 'echo $$ > kelpie.pid; exec ./kelpie' </dev/null >/dev/null 2>&1";
  pid_t child = start_shell(command);
  const std::string before = file_lines(node, "a.pkt");
  bool stopped = false;
  for (int i = 0; i < 600 && !stopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!read_file(node.log()).ends_with(before)) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopped = read_file(node.log()).ends_with(before);
  }
  EXPECT_TRUE(stopped) << "the run did not stop after a.pkt:\n" << read_file(node.log());
  if (stopped) rotate();
  return resume_and_wait(child, std::atoi(read_file(node.dir / "kelpie.pid").c_str()));
}

TEST(LogRotation, NoLineIsLostWhenTheLogIsRotatedBetweenTwoFiles) {
  struct Case {
    const char* name;
    std::function<void(const Node&)> rotate;
  } cases[] = {
      {"create",
       [](const Node& n) {
         fs::rename(n.log(), n.log() + ".1");
         write_file(n.log(), "");
         chmod(n.log().c_str(), 0640);
       }},
      {"copytruncate",
       [](const Node& n) {
         fs::copy_file(n.log(), n.log() + ".1");
         fs::resize_file(n.log(), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    EXPECT_EQ(run_rotated(node, [&] { c.rotate(node); }), 0);
    std::string old_log = read_file(node.log() + ".1");
    std::string new_log = read_file(node.log());
    EXPECT_EQ(after_start_line(old_log), file_lines(node, "a.pkt")) << old_log;
    EXPECT_EQ(new_log, file_lines(node, "b.pkt") +
                           "NO MORE FILES IN INBOUNDDIRECTORY!\n--- KELPIE SESSION FINISHED by the "
                           "Kelpie developers\n\n")
        << new_log;
  }
}

// A run that moves holds its journal's directory with a shared lock from
// its first move to its end, so that a rotation that takes the lock
// exclusively (flock -x, as the Debian package's logrotate file does)
// rotates the journal only between runs. Stopped at its first rename, the
// run holds it; once it ends, the rotation gets it at once.
TEST(LogRotation, TheJournalsDirectoryIsHeldWhileARunMoves) {
  Node node;
  write_file(node.dir / "KELPIE.CFG", "OUTBOUND " + (node.dir / "out") + " INBOUND " + (node.dir / "in") +
                                          " MOVE " + (node.dir / "move") + " LOGFILE " + node.log() + "\n");
  const std::string rotation = "flock -x -n " + shell_quote(node.dir.path()) + " true";
  ASSERT_EQ(shell(rotation), 0);
  std::string command = "cd " + shell_quote(node.dir.path()) +
                        " && exec env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null"
                        " -e trace=rename,renameat,renameat2"
                        " -e inject=rename,renameat,renameat2:signal=SIGSTOP:when=1"
                        " sh -c 'echo $$ > kelpie.pid; exec ./kelpie' </dev/null >/dev/null 2>&1";
  pid_t child = start_shell(command);
  pid_t kelpie = 0;
  ASSERT_TRUE(wait_until_stopped(node.dir / "kelpie.pid", kelpie));
  EXPECT_NE(shell(rotation), 0) << "the rotation got the lock while the run moved";
  EXPECT_EQ(resume_and_wait(child, kelpie), 0);
  EXPECT_EQ(shell(rotation), 0);
  EXPECT_EQ(list_dir(node.dir / "move"), (std::vector<std::string>{"a.pkt", "b.pkt"}));
}

TEST(LogRotation, LogrotateCreateAgainAndAgainLosesNoLine) {
  if (shell("command -v logrotate >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "logrotate is not installed (scripts/install-deps test installs it)";
  }
  Node node;
  // Enough files, each looked up by status in a few flow files, for a run
  // of some hundreds of milliseconds.
  const int files = 4000;
  std::string expected;
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d.pkt", i);
    write_file(node.dir / ("in/" + std::string(name)), "x\n");
    expected += file_lines(node, name);
  }
  fs::remove(node.dir / "in/a.pkt");
  fs::remove(node.dir / "in/b.pkt");
  for (int i = 0; i < 40; ++i) write_file(node.dir / ("out/" + std::to_string(10000000 + i) + ".flo"), "/x/y.z\n");
  write_file(node.dir / "rotate.conf", node.log() + " {\n  create 0640\n  rotate 1000\n  nocompress\n  missingok\n}\n");
  pid_t child = start_shell("cd " + shell_quote(node.dir.path()) +
                            " && exec env KELPIE_NO_WATCH=1 ./kelpie </dev/null >/dev/null 2>&1");
  // A log that Kelpie made anew between logrotate's rename and its own
  // create is kept by logrotate as kelpie.log-DATE.backup, a name that a
  // second such log within the hour would take over: each is put aside.
  int rotations = 0, status = 0, backups = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (shell("logrotate -f -s " + shell_quote(node.dir / "rotate.state") + " " +
              shell_quote(node.dir / "rotate.conf") + " 2>/dev/null") == 0) {
      ++rotations;
    }
    for (const std::string& name : list_dir(node.dir.path())) {
      if (name.ends_with(".backup")) fs::rename(node.dir / name, node.dir / ("backup." + std::to_string(++backups)));
    }
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(rotations, 1) << "the run ended before logrotate could rotate twice";
  // Each file's lines are one write, so each stands whole in one of the
  // logs, the ones put aside included.
  std::vector<std::string> blocks, expected_blocks;
  auto split = [](const std::string& text, std::vector<std::string>& into) {
    const std::string head = "##File in Inbound : ";
    for (std::size_t at = text.find(head); at != std::string::npos;) {
      std::size_t next = text.find(head, at + 1);
      into.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next;
    }
  };
  std::string ends;
  for (const std::string& name : list_dir(node.dir.path())) {
    if (!name.starts_with("kelpie.log") && !name.starts_with("backup.")) continue;
    std::string text = read_file(node.dir / name);
    if (text.starts_with("KELPIE V")) text = after_start_line(text);
    std::size_t end = text.find("NO MORE FILES");
    if (end != std::string::npos) {
      ends += text.substr(end);
      text.erase(end);
    }
    EXPECT_TRUE(text.empty() || text.starts_with("##File in Inbound : ")) << name << ":\n" << text.substr(0, 200);
    split(text, blocks);
  }
  split(expected, expected_blocks);
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, expected_blocks);
  EXPECT_EQ(ends, "NO MORE FILES IN INBOUNDDIRECTORY!\n--- KELPIE SESSION FINISHED by the Kelpie developers\n\n");
}

}  // namespace
}  // namespace kelpie::test
