// The decision to move a file holds at the move: a flow file that names the
// file while it is being copied to another file system keeps it, and while
// a node's busy flag stands beside a flow file that is being written, the
// run waits for the node before it moves anything the flow file may name,
// bounded per node and per run. On the real binary, but for the run's bound
// on its waits in all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mover_support.h"
#include "witness/stop.h"
#include "support.h"

namespace kelpie::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string queued_line = "File was queued while being moved, it stays!";
const std::string busy_line = "Node is busy, file left for the next run!";

// A node: in/FORWARD.ZIP (a megabyte), out/ and a move directory, beside
// the spool or under `move_base` (another file system).
struct Node {
  explicit Node(const std::string& move_base = "")
      : move_root(move_base), move((move_base.empty() ? dir.path() : move_root.path()) + "/move") {
    make_dirs(dir / "out");
    make_dirs(move);
    write_file(source(), payload);
    write_file(dir / "KELPIE.CFG", "OUTBOUND " + (dir / "out") + "\nINBOUND " + (dir / "in") +
                                       "\nMOVE " + move + "\nLOGFILE " + (dir / "kelpie.log") +
                                       "\nBINKSTYLE no\n");
    fs::copy_file(KELPIE_BINARY, dir / "kelpie", fs::copy_options::overwrite_existing);
  }
  std::string source() const { return dir / "in/FORWARD.ZIP"; }
  std::string flow() const { return dir / "out/00010002.flo"; }
  std::string flag() const { return dir / "out/00010002.BSY"; }
  // The flow line that queues the file, as a mailer writes it.
  std::string queue_line() const { return "^" + source() + "\r\n"; }
  Lines log() const { return log_lines(dir / "kelpie.log"); }
  bool logged(const std::string& line) const {
    Lines lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The file stands whole in the inbound and nothing is in the move
  // directory.
  void expect_kept() const {
    EXPECT_TRUE(read_file(source()) == payload) << "the file is not whole in the inbound";
    EXPECT_EQ(list_dir(move), Lines{});
  }
  // Starts the run in the background, `prefix` ahead of the binary; its
  // process id goes to kelpie.pid.
  pid_t start(const std::string& prefix) const {
    return start_shell("cd " + shell_quote(dir.path()) + " && exec " + prefix +
                       " sh -c 'echo $$ > kelpie.pid; exec ./kelpie' </dev/null >stdout.txt 2>&1");
  }

  TempDir dir, move_root;
  std::string move;
  std::string payload = std::string(1 << 20, 'z');
};

// A flow file naming the file is written while the copy to another file
// system stands still (strace stops the run as it sets the copy's times,
// with every byte copied): the copy goes and the file stays, with the
// watcher and with status compared.
TEST(LastLook, FlowFileWrittenDuringCopyAcrossFileSystemsKeepsTheFile) {
  for (bool watch : {true, false}) {
    SCOPED_TRACE(watch ? "watcher" : "status compared");
    Node node("/dev/shm");
    pid_t child = node.start(std::string(watch ? "" : "env KELPIE_NO_WATCH=1 ") +
                             // LeakSanitizer cannot work under ptrace.
                             "env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null"
                             " -e trace=utimensat -e inject=utimensat:signal=SIGSTOP:when=1");
    pid_t kelpie = 0;
    bool stopped = wait_until_stopped(node.dir / "kelpie.pid", kelpie);
    EXPECT_TRUE(stopped) << "the run did not stop in its copy";
    if (stopped) write_file(node.flow(), node.queue_line());
    EXPECT_EQ(resume_and_wait(child, kelpie), 0) << read_file(node.dir / "stdout.txt");
    node.expect_kept();
    EXPECT_TRUE(node.logged(queued_line));
    EXPECT_NE(read_file(node.dir / "stdout.txt").find("1 named in flow files, 0 moved, 0 failed"),
              std::string::npos);
  }
}

// With the change watcher, the flow files' queue is the last thing a move
// reads before its rename: after the decision, the .tic look and the log's
// announcement come first, and between the last read of the flow files'
// queue (the watcher whose watches name flow files) and the rename, the
// run touches nothing but the file it renames (its lease and checks).
TEST(LastLook, WatchedFlowQueueIsReadLastBeforeTheRename) {
  Node node;
  write_file(node.flow(), "^/elsewhere/OTHER.ZIP\r\n");
  std::string config = read_file(node.dir / "KELPIE.CFG");
  write_file(node.dir / "KELPIE.CFG", config + "TICFILES yes\n");
  ProgramResult result = run_kelpie(node.dir.path(), "env KELPIE_WATCH=1 ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o " +
                                                         shell_quote(node.dir / "trace.txt"));
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  ASSERT_TRUE(read_file(node.move + "/FORWARD.ZIP") == node.payload) << "not moved";
  Lines trace = log_lines(node.dir / "trace.txt");
  // The watcher of the flow files: the inotify descriptor a flow file's
  // watch was added to.
  std::string flow_queue;
  for (const std::string& line : trace) {
    std::size_t at = line.find("inotify_add_watch(");
    if (at == std::string::npos || line.find(".flo\"") == std::string::npos) continue;
    flow_queue = line.substr(at + 18, line.find(',', at) - at - 18);
    break;
  }
  ASSERT_NE(flow_queue, "") << "no flow file was watched";
  auto rename = std::find_if(trace.begin(), trace.end(), [](const std::string& line) {
    return line.find("renameat") != std::string::npos && line.find("FORWARD.ZIP") != std::string::npos;
  });
  ASSERT_NE(rename, trace.end()) << "no rename";
  auto last_read = std::find_if(std::make_reverse_iterator(rename), trace.rend(), [&](const std::string& line) {
    return line.find("read(" + flow_queue) != std::string::npos;
  });
  ASSERT_NE(last_read, trace.rend()) << "the flow files' queue was never read";
  for (auto line = last_read.base(); line != rename; ++line) {
    bool own = line->find("FORWARD.ZIP") != std::string::npos || line->find("rt_sigaction(SIGIO") != std::string::npos;
    EXPECT_TRUE(own) << "between the last read of the flow files' queue and the rename: " << *line;
  }
}

// Sets the modification time of `path` to `when` (seconds since 1970); the
// status change time stays the moment of the call, as no writer can set it.
void date_to(const std::string& path, time_t when) {
  struct utimbuf times {};
  times.actime = times.modtime = when;
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Waits until the run has logged `line` (up to half a minute).
bool wait_for_line(const Node& node, const std::string& line) {
  for (int i = 0; i < 600; ++i) {
    if (node.logged(line)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A tosser truncated the node's flow file and holds its busy flag while it
// writes it again. The run, about to move the file, waits: the flow file
// written again and the flag gone, the file stays as queued.
TEST(LastLook, BusyNodeRewritingItsFlowFileWithinTheBoundKeepsTheFile) {
  Node node;
  write_file(node.flag(), "");
  write_file(node.flow(), "");
  pid_t child = node.start("");
  EXPECT_TRUE(wait_for_line(node, "Moving file to " + node.move + "/"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  write_file(node.flow(), node.queue_line());
  ASSERT_EQ(unlink(node.flag().c_str()), 0);
  EXPECT_EQ(resume_and_wait(child, 0), 0) << read_file(node.dir / "stdout.txt");
  node.expect_kept();
  EXPECT_TRUE(node.logged(queued_line));
}

// The flag outlives the bound: the file stays for the next run, said in
// the log and the closing account; the flag is never touched. A flag beside
// a flow file that nobody wrote lately is no reason to wait, whatever its
// modification time says: "lately" is by the status change time, which
// follows this host's clock (a stale flag beside a flow file dated ahead,
// by a copy or a file server's skewed clock, held every file for ever).
// Nor can a writer that dates the flow file back, or ahead, right after it
// wrote it hide the write.
TEST(LastLook, BusyFlagBesideAFlowFileWrittenLatelyOnlyHoldsTheMove) {
  struct Case {
    const char* name;
    bool written_lately;
    time_t dated;  // its modification time; 0: when it was written
  };
  const Case cases[] = {
      {"flow file written just now", true, 0},
      {"flow file written just now, dated an hour back", true, time(nullptr) - 3600},
      {"flow file written just now, dated 2030", true, 1893456000},
      {"flow file written 3 s before the run, dated an hour back", false, time(nullptr) - 3600},
      {"flow file written 3 s before the run, dated 2030", false, 1893456000},
  };
  std::vector<std::unique_ptr<Node>> nodes;
  for (const Case& c : cases) {
    nodes.push_back(std::make_unique<Node>());
    write_file(nodes.back()->flag(), "tosser\n");
    if (c.written_lately) continue;
    write_file(nodes.back()->flow(), "^/elsewhere/OTHER.ZIP\r\n");
    if (c.dated != 0) date_to(nodes.back()->flow(), c.dated);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Case& c = cases[i];
    const Node& node = *nodes[i];
    SCOPED_TRACE(c.name);
    if (c.written_lately) {
      write_file(node.flow(), "^/elsewhere/OTHER.ZIP\r\n");
      if (c.dated != 0) date_to(node.flow(), c.dated);
    }
    ProgramResult result = run_kelpie_args(node.dir.path(), {}, "env KELPIE_BUSY_WAIT_MS=300");
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(read_file(node.flag()), "tosser\n");
    EXPECT_EQ(node.logged(busy_line), c.written_lately);
    if (c.written_lately) {
      node.expect_kept();
      EXPECT_NE(result.out.find("0 moved, 0 failed, 1 left for busy nodes\n"), std::string::npos)
          << result.out;
    } else {
      EXPECT_TRUE(read_file(node.move + "/FORWARD.ZIP") == node.payload) << "not moved whole";
      EXPECT_NE(result.out.find("1 moved, 0 failed"), std::string::npos) << result.out;
    }
  }
}

// A node whose flag stays through a whole bound is not waited for again in
// the run: with eight files its flow file could name, the run waits one
// bound, not one a file, and leaves them all for the next run.
TEST(LastLook, ANodeBusyThroughTheBoundIsWaitedForOnceARun) {
  Node node;
  for (int i = 0; i < 7; ++i) write_file(node.dir / ("in/STRAY" + std::to_string(i) + ".PKT"), "stray\n");
  write_file(node.flag(), "tosser\n");
  write_file(node.flow(), "^/elsewhere/OTHER.ZIP\r\n");
  const int bound_ms = 2000;
  auto start = std::chrono::steady_clock::now();
  ProgramResult result =
      run_kelpie_args(node.dir.path(), {}, "env KELPIE_BUSY_WAIT_MS=" + std::to_string(bound_ms));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("0 moved, 0 failed, 8 left for busy nodes\n"), std::string::npos) << result.out;
  Lines log = node.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), busy_line), 8);
  // One bound and the run's own work; a bound a file would take eight.
  EXPECT_LT(took.count(), 3 * bound_ms) << "the run waited more than once";
}

// The run's waits for busy nodes are bounded in all, by six bounds (a
// minute). Each file's node is busy for 9 s of its 10 s bound here: the
// flag goes, and comes back as the file is moved, so none outlives a
// bound. Six files wait 54 s and are moved, the seventh waits the 6 s left
// and is left for the next run, the other three are left at once. Run in
// this process on a clock that only counts: a minute of waits passes at
// once, and the flag goes at the same point of every wait, which no
// process outside could time.
TEST(LastLook, TheRunWaitsForBusyNodesAMinuteInAll) {
  Node node;
  for (int i = 0; i < 9; ++i) write_file(node.dir / ("in/STRAY" + std::to_string(i) + ".PKT"), "stray\n");
  write_file(node.flag(), "tosser\n");
  write_file(node.flow(), "^/elsewhere/OTHER.ZIP\r\n");
  ProgramSession<ForwardingFileSystem> s;
  int polls = 0;
  s.clock.on_sleep = [&] {
    if (++polls < 90) return;
    polls = 0;
    unlink(node.flag().c_str());
  };
  s.fs.on_rename = [&](const std::string&, const std::string&) {
    write_file(node.flag(), "tosser\n");
    return 0;
  };
  EXPECT_EQ(s.run_program_in(node.dir.path()), exit_ok);
  EXPECT_EQ(list_dir(node.move).size(), 6u);
  Lines log = node.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), busy_line), 4);
  EXPECT_EQ(s.clock.ms, 60'000) << "the waits in all";
}

}  // namespace
}  // namespace kelpie::test
