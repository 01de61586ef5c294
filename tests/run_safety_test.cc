// A run that cannot keep its log, or that would share an inbound directory
// with another run, stops before it moves anything; the program's own files
// in an inbound directory stay where they are. All on the real binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mover_support.h"
#include "support.h"

namespace kelpie::test {
namespace {

const std::string log_error = "Error while writing the Kelpielogfile\n";

// A node: the program's directory, an inbound with `count` stray files
// F0.PKT, F1.PKT, ... (each with its own content), a move directory and an
// outbound. `extra` is appended to the configuration.
struct Node {
  explicit Node(int count, const std::string& extra = "") {
    make_dirs(out);
    make_dirs(in);
    make_dirs(move);
    for (int i = 0; i < count; ++i) {
      names.push_back("F" + std::to_string(i) + ".PKT");
      write_file(in + "/" + names.back(), "content of file " + std::to_string(i) + "\n");
    }
    configure(extra);
  }
  void configure(const std::string& extra) const {
    write_file(program / "KELPIE.CFG", "OUTBOUND " + out + "\nINBOUND " + in + "\nMOVE " + move +
                                           "\nBINKSTYLE no\n" + extra);
  }
  /// Every file whole in exactly one of the inbound and the move directory.
  void expect_all_accounted_for() const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      bool kept = exists(in + "/" + names[i]);
      bool moved = exists(move + "/" + names[i]);
      EXPECT_NE(kept, moved) << names[i];
      std::string content = read_file((kept ? in : move) + "/" + names[i]);
      EXPECT_EQ(content, "content of file " + std::to_string(i) + "\n") << names[i];
    }
  }
  std::size_t moved_count() const { return list_dir(move).size(); }

  TempDir program, root;
  std::string out = root / "out", in = root / "in", move = root / "move";
  std::vector<std::string> names;
};

TEST(RunSafety, LogThatIsNoRegularFileStopsBeforeAnythingMoves) {
  struct Case {
    const char* what;
    std::function<std::string(const TempDir&)> make_log;  // returns the log's path
  };
  const std::vector<Case> cases = {
      {"a device that fails every write", [](const TempDir&) { return std::string("/dev/full"); }},
      {"a FIFO nobody reads",
       [](const TempDir& dir) {
         std::string path = dir / "fifo";
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
         return path;
       }},
      {"a directory",
       [](const TempDir& dir) {
         make_dirs(dir / "log");
         return dir / "log";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node(3);
    node.configure("LOGFILE " + c.make_log(node.root) + "\n");
    // A run that blocks would end by the timeout with 124.
    ProgramResult result = run_kelpie(node.program.path(), "timeout 30");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, log_error);
    EXPECT_EQ(node.moved_count(), 0u);
    node.expect_all_accounted_for();
  }
}

// The log lies on a tmpfs of one page, mounted in a private mount namespace:
// it fills after a few files, and the run must stop there.
TEST(RunSafety, LogFillingUpStopsTheRunWithEveryFileWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  Node node(40);
  std::string log_dir = node.root / "logfs";
  make_dirs(log_dir);
  node.configure("LOGFILE " + log_dir + "/kelpie.log\n");
  std::string prefix = "unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs " + log_dir +
                       " && exec \"$0\"'";
  ProgramResult result = run_kelpie(node.program.path(), prefix);
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_NE(result.out.find(log_error), std::string::npos) << result.out;
  // Stopped in the middle: some files moved, the rest still in the inbound.
  EXPECT_GT(node.moved_count(), 0u);
  EXPECT_LT(node.moved_count(), node.names.size());
  node.expect_all_accounted_for();
}

}  // namespace
}  // namespace kelpie::test
