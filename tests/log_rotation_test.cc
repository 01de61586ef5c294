// The log rotated during a run, as logrotate does it: renamed away and made
// anew ("create"), or copied and truncated ("copytruncate"). The real binary
// is stopped between two inbound files (strace stops it as its write of the
// first file's lines returns) while the log is rotated, and then let go on:
// the old and the new log together hold every line of the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace kelpie::test
