// Freshness: a flow file that another process changes between two inbound
// files is seen at the next look-up, exactly as reading every flow file
// again would see it, whether changes come from the change watcher or from
// file status (KELPIE_NO_WATCH). The real binary is stopped at a chosen
// append to its log (strace stops it there) while the test changes the
// tree, and then let go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support.h"

namespace kelpie::test {
namespace {

namespace fs = std::filesystem;
using Flows = std::vector<std::pair<std::string, std::string>>;
using Names = std::set<std::string>;

// The log is written once for each decision. The run stops as its second
// write returns, a0.pkt's decision (named nowhere, moving off, or its move
// about to begin): after the look-up of a0.pkt and before that of b1.pkt,
// which must see the change.
constexpr int writes_before_stop = 1;

// A node: out/ with out/sub/ and out/noise/, and in/ holding a0.pkt (looked
// up before the change) and the probes b1.pkt and b2.pkt (after it).
class Node {
 public:
  explicit Node(const Flows& flows) {
    make_dirs(at("out/sub"));
    make_dirs(at("out/noise"));
    make_dirs(at("move"));
    for (const char* name : {"a0.pkt", "b1.pkt", "b2.pkt"}) write_file(at("in/") + name, "data\n");
    for (const auto& [path, text] : flows) write_file(at(path), text);
    write_file(at("KELPIE.CFG"), "OUTBOUND " + at("out") + " INBOUND " + at("in") + " MOVE " +
                                     at("move") + " LOGFILE " + log() +
                                     " LOGONLY yes BINKSTYLE no\n");
  }
  std::string at(const std::string& relative) const { return dir_ / relative; }
  std::string log() const { return at("kelpie.log"); }

  // The probes that the log says a flow file names.
  Names kept() const {
    Names names;
    std::istringstream lines(read_file(log()));
    std::string line, current;
    const std::string scanning = "Scanning .?lo files for : ";
    while (std::getline(lines, line)) {
      if (line.rfind(scanning, 0) == 0) current = line.substr(scanning.size());
      if (line == "File found in .?LO File!") names.insert(current);
    }
    return names;
  }

 private:
  TempDir dir_;
};

// Where a run stops instead: as it opens `file` (beside the log) for the
// time number `opens`.
struct AtOpen {
  std::string file;
  int opens = 0;
};

// The journal's record number `records + 1` is opened for right after the
// move of the record before it completes.
AtOpen journal_record(int records) { return {"KELPIE.JNL", records + 1}; }

// The log is first opened for the start line, written right after the walk
// over the outbound tree and before the first look-up.
const AtOpen after_the_walk{"kelpie.log", 1};

// Runs kelpie in the node, stopped as its write number `writes_before_stop +
// 1` to the log returns, while `change` runs; `watch` false forces the status comparison. With `at` given
// the run stops there instead. Returns the exit code; fails the test when
// the run did not stop where it should.
int run_changed(const Node& node, bool watch, const std::function<void()>& change, const AtOpen& at = {}) {
  const int writes = writes_before_stop;
  const bool at_open = at.opens > 0;
  fs::copy_file(KELPIE_BINARY, node.at("kelpie"), fs::copy_options::overwrite_existing);
  // Both files are opened through their directory, by their names alone;
  // the log is written through the descriptor of that open, which strace
  // knows by the log's whole path.
  std::string paths = "-P " + (at_open ? at.file : node.log());
  std::string command = "cd '" + node.at("") + "' && exec " +
                        (watch ? "env KELPIE_WATCH=1 " : "env KELPIE_NO_WATCH=1 ") +
                        // LeakSanitizer cannot work under ptrace.
                        "env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null " + paths +
                        (at_open ? " -e trace=openat -e inject=openat" : " -e trace=write -e inject=write") +
                        ":signal=SIGSTOP:when=" + std::to_string(at_open ? at.opens : writes + 1) +
                        " sh -c 'echo $$ > kelpie.pid; exec ./kelpie' </dev/null >stdout.txt 2>stderr.txt";
  pid_t child = start_shell(command);
  pid_t kelpie = 0;
  bool stopped = wait_until_stopped(node.at("kelpie.pid"), kelpie);
  EXPECT_TRUE(stopped) << "the run did not stop where it should:\n" << read_file(node.log());
  if (stopped) change();
  return resume_and_wait(child, kelpie);
}

void append(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// Writes `text` over the start of the file without truncating it, and puts
// its old times back.
void overwrite_keeping_times(const std::string& path, const std::string& text) {
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
}

void write_through_mmap(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* map = mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  std::memcpy(map, text.data(), text.size());
  munmap(map, text.size());
  close(fd);
}

const std::string names_b1 = "^/fido/in/b1.pkt\n";
const std::string names_b2 = "^/fido/in/B2.PKT\n";  // the same size as names_b1

struct Change {
  const char* name;
  Flows flows;                                       // before the run
  std::function<void(const Node&)> change;           // while it is stopped
  Names kept;                                        // probes named afterwards
  std::function<void(const Node&)> setup = nullptr;  // before the run, after the flows
};

// Points the symbolic link `link` at `target` in one step, as a mailer
// that swaps a link does (a new link renamed over the old).
void repoint(const std::string& link, const std::string& target) {
  fs::create_symlink(target, link + ".new");
  fs::rename(link + ".new", link);
}

const Change changes[] = {
    {"Appended", {{"out/1.flo", names_b1}},
     [](const Node& n) { append(n.at("out/1.flo"), names_b2); }, {"b1.pkt", "b2.pkt"}},
    {"RewrittenInPlaceSameSizeOldTimesPutBack", {{"out/1.flo", names_b1}},
     [](const Node& n) { overwrite_keeping_times(n.at("out/1.flo"), names_b2); }, {"b2.pkt"}},
    {"ReplacedByRename", {{"out/sub/1.clo", names_b1}},
     [](const Node& n) {
       write_file(n.at("out/sub/new.tmp"), names_b2);
       fs::rename(n.at("out/sub/new.tmp"), n.at("out/sub/1.clo"));
     },
     {"b2.pkt"}},
    {"Created", {{"out/1.flo", names_b1}},
     [](const Node& n) { write_file(n.at("out/sub/2.HLO"), names_b2); }, {"b1.pkt", "b2.pkt"}},
    {"Deleted", {{"out/1.flo", names_b1}, {"out/sub/2.flo", names_b2}},
     [](const Node& n) { fs::remove(n.at("out/1.flo")); }, {"b2.pkt"}},
    {"RenamedToAnotherName", {{"out/1.flo", names_b1}},
     [](const Node& n) { fs::rename(n.at("out/1.flo"), n.at("out/1.flo.sent")); }, {}},
    // The tree is what a new walk would find: the directory now under the
    // old path is read, the one moved out of the tree no more.
    {"DirectoryReplaced", {{"out/sub/1.flo", names_b1}},
     [](const Node& n) {
       fs::rename(n.at("out/sub"), n.at("old-sub"));
       write_file(n.at("out/sub/1.flo"), names_b2);
     },
     {"b2.pkt"}},
    {"ChangedInTheDirectoryMovedAway", {{"out/sub/1.flo", names_b1}},
     [](const Node& n) {
       fs::rename(n.at("out/sub"), n.at("old-sub"));
       append(n.at("old-sub/1.flo"), names_b2);
     },
     {}},
    // Directories that mailers and tossers make on demand.
    {"PointDirectoryMade", {{"out/1.flo", names_b1}},
     [](const Node& n) { write_file(n.at("out/00010002.pnt/00000001.flo"), names_b2); },
     {"b1.pkt", "b2.pkt"}},
    {"ZoneDirectoryMadeBesideOutbound", {{"out/1.flo", names_b1}},
     [](const Node& n) { write_file(n.at("out.00f/00010002.flo"), names_b2); },
     {"b1.pkt", "b2.pkt"}},
    {"DirectoryRemovedAndMadeAgain", {{"out/sub/1.flo", names_b1}},
     [](const Node& n) {
       fs::remove_all(n.at("out/sub"));
       write_file(n.at("out/sub/2.flo"), names_b2);
     },
     {"b2.pkt"}},
    {"DirectoryRenamedIntoTheTree", {{"out/1.flo", names_b1}},
     [](const Node& n) {
       write_file(n.at("elsewhere/deeper/x.flo"), names_b2);
       fs::rename(n.at("elsewhere"), n.at("out/sub/came"));
     },
     {"b1.pkt", "b2.pkt"}},
    {"DirectoryMovedWithinTheTree", {{"out/sub/inner/1.flo", names_b1}},
     [](const Node& n) { fs::rename(n.at("out/sub/inner"), n.at("out/noise/inner")); },
     {"b1.pkt"}},
    // A tidied directory stays out of the tree wherever it goes.
    {"MoveDirectoryRenamedIntoTheTree", {{"out/1.flo", names_b1}, {"move/x.flo", names_b2}},
     [](const Node& n) { fs::rename(n.at("move"), n.at("out/move")); },
     {"b1.pkt"}},
    // A symbolic link on the way to a flow file, re-pointed: out/1.flo ->
    // ../spool/current/1.flo, current -> v1, then v2.
    {"LinkOnTheWayToAFlowFileRePointed", {{"spool/v1/1.flo", names_b1}, {"spool/v2/1.flo", names_b2}},
     [](const Node& n) { repoint(n.at("spool/current"), "v2"); },
     {"b2.pkt"},
     [](const Node& n) {
       fs::create_directory_symlink("v1", n.at("spool/current"));
       fs::create_symlink("../spool/current/1.flo", n.at("out/1.flo"));
     }},
    // A linked directory of the tree, re-pointed: out/point -> ../pv1, then
    // ../pv2.
    {"LinkedDirectoryRePointed", {{"pv1/1.flo", names_b1}, {"pv2/1.flo", names_b2}},
     [](const Node& n) { repoint(n.at("out/point"), "../pv2"); },
     {"b2.pkt"},
     [](const Node& n) { fs::create_directory_symlink("../pv1", n.at("out/point")); }},
    {"WrittenThroughAHardLinkFromOutside", {{"out/1.flo", names_b1}},
     [](const Node& n) {
       fs::create_hard_link(n.at("out/1.flo"), n.at("elsewhere"));
       // The link is made while the run is stopped too; only the write
       // through it must show.
       overwrite_keeping_times(n.at("elsewhere"), names_b2);
     },
     {"b2.pkt"}},
    {"WrittenThroughMmapAndClosed", {{"out/1.flo", names_b1}},
     [](const Node& n) { write_through_mmap(n.at("out/1.flo"), names_b2); }, {"b2.pkt"}},
    {"EmptiedByTruncation", {{"out/1.flo", names_b1}},
     [](const Node& n) { fs::resize_file(n.at("out/1.flo"), 0); }, {}},
};

class Freshness : public ::testing::TestWithParam<bool> {};

TEST_P(Freshness, EveryKindOfChangeIsSeenAtTheNextLookUp) {
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    Node node(c.flows);
    if (c.setup) c.setup(node);
    EXPECT_EQ(run_changed(node, GetParam(), [&] { c.change(node); }), 0);
    EXPECT_EQ(node.kept(), c.kept) << read_file(node.log());
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Freshness, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Watcher" : "StatusCompared"; });

// At start each directory is listed once: the walk's listing serves the
// first look-up while the directory stands unchanged since. A flow file
// made in a directory of the tree as the run stands between the walk and
// that look-up is read, and so is the one in a directory left unchanged.
// The tree is older than the racy window first, so that only the change
// itself tells.
TEST_P(Freshness, AFlowFileMadeAfterTheWalkIsRead) {
  Node node({{"out/noise/1.flo", names_b1}});
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  // a0.pkt is the first look-up: a stale listing would still serve it.
  auto change = [&] { write_file(node.at("out/sub/2.HLO"), "^/fido/in/a0.pkt\n"); };
  EXPECT_EQ(run_changed(node, GetParam(), change, after_the_walk), 0);

  EXPECT_EQ(node.kept(), (Names{"a0.pkt", "b1.pkt"})) << read_file(node.log());
}

// A link on the way to a flow file, re-pointed at /dev/zero during the run:
// the next look-up opens it again, finds no regular file, and stops the run
// before b1.pkt is decided (an endless read would hold the lock for ever).
TEST_P(Freshness, FlowFileRePointedAtADeviceStopsTheRun) {
  Node node({{"spool/v1/1.flo", names_b1}});
  make_dirs(node.at("spool/v2"));
  fs::create_symlink("/dev/zero", node.at("spool/v2/1.flo"));
  fs::create_directory_symlink("v1", node.at("spool/current"));
  fs::create_symlink("../spool/current/1.flo", node.at("out/1.flo"));

  EXPECT_EQ(run_changed(node, GetParam(), [&] { repoint(node.at("spool/current"), "v2"); }), 1);

  std::string log = read_file(node.log());
  EXPECT_NE(log.find("ERROR!!:Error while reading the ?.LO-File!\n\n" + node.at("out/1.flo") +
                     ": not a regular file\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("File NOT found in .?LO File!"), log.rfind("File NOT found in .?LO File!"))
      << "only a0.pkt was decided:\n" << log;
}

// More changes than the watcher's queue holds, in a directory of their own,
// and then the one that matters elsewhere: its event is lost with the
// overflow, which must make the run read everything again.
TEST(FreshnessOverflow, LostEventsMeanAFullReRead) {
  Node node({{"out/sub/1.flo", names_b1}, {"out/noise/a.txt", ""}, {"out/noise/b.txt", ""}});
  long queue = std::atol(read_file("/proc/sys/fs/inotify/max_queued_events").c_str());
  if (queue <= 0) queue = 16384;
  auto change = [&] {
    // Alternating names, so that no two events in a row merge.
    std::string noise[] = {node.at("out/noise/a.txt"), node.at("out/noise/b.txt")};
    for (long i = 0; i < queue + 100; ++i) utimensat(AT_FDCWD, noise[i % 2].c_str(), nullptr, 0);
    append(node.at("out/sub/1.flo"), names_b2);
  };
  EXPECT_EQ(run_changed(node, true, change), 0);
  EXPECT_EQ(node.kept(), (Names{"b1.pkt", "b2.pkt"})) << read_file(node.log());
}

// The move directory as another process changes it between two moves: a
// name it takes there is seen as taken (with overwrite off the move fails
// and both files stay), and a name it frees is seen as free. The run stops
// right after a0.pkt's move (its target's names listed), before b1.pkt's
// look-up.
TEST_P(Freshness, TheMoveDirectoryChangedBetweenTwoMoves) {
  Node node({});
  write_file(node.at("KELPIE.CFG"), "OUTBOUND " + node.at("out") + " INBOUND " + node.at("in") +
                                        " MOVE " + node.at("move") + " LOGFILE " + node.log() +
                                        " LOGONLY no OVERWRITE no BINKSTYLE no\n");
  write_file(node.at("move/B2.PKT"), "old b2\n");
  auto change = [&] {
    write_file(node.at("move/B1.PKT"), "another process's b1\n");
    fs::remove(node.at("move/B2.PKT"));
  };

  // After the journal's run record and a0.pkt's record before its move, the
  // stop comes at the record after it: right after the run's own move.
  EXPECT_EQ(run_changed(node, GetParam(), change, journal_record(2)), 0);

  EXPECT_NE(read_file(node.log()).find("DosMove error: return code = 17"), std::string::npos)
      << read_file(node.log());
  EXPECT_EQ(read_file(node.at("move/B1.PKT")), "another process's b1\n");
  EXPECT_TRUE(fs::exists(node.at("in/b1.pkt")));
  EXPECT_FALSE(fs::exists(node.at("move/b1.pkt")));
  EXPECT_EQ(read_file(node.at("move/b2.pkt")), "data\n");
  EXPECT_FALSE(fs::exists(node.at("in/b2.pkt")));
}

// With overwrite on, a file of a moved file's name that another process
// puts into the move directory after the run's own moves there is seen, and
// replaced with the announcement, as the first look-up would have seen it.
TEST_P(Freshness, AFileAnotherProcessPutsAmongTheRunsOwnMovesIsSeen) {
  Node node({});
  write_file(node.at("KELPIE.CFG"), "OUTBOUND " + node.at("out") + " INBOUND " + node.at("in") +
                                        " MOVE " + node.at("move") + " LOGFILE " + node.log() +
                                        " LOGONLY no OVERWRITE yes BINKSTYLE no\n");
  auto change = [&] { write_file(node.at("move/B1.PKT"), "another process's b1\n"); };

  // After the journal's run record and a0.pkt's record before its move, the
  // stop comes at the record after it: right after the run's own move.
  EXPECT_EQ(run_changed(node, GetParam(), change, journal_record(2)), 0);

  std::string log = read_file(node.log());
  std::size_t b1 = log.find("##File in Inbound : b1.pkt");
  ASSERT_NE(b1, std::string::npos) << log;
  EXPECT_NE(log.find("Filename already exists in movedir.OVERWRITING", b1), std::string::npos) << log;
  EXPECT_EQ(log.find("Filename already exists in movedir.OVERWRITING"),
            log.rfind("Filename already exists in movedir.OVERWRITING"))
      << "only b1.pkt met a file of its name:\n" << log;
  EXPECT_EQ(list_dir(node.at("move")), (std::vector<std::string>{"a0.pkt", "b1.pkt", "b2.pkt"}));
  EXPECT_EQ(read_file(node.at("move/b1.pkt")), "data\n");
  EXPECT_TRUE(list_dir(node.at("in")).empty());
}

// The last look comes right before the rename, after everything else the
// move needs: a flow file that names a0.pkt once the run stands at the
// log's lines for its move (the look before the move was made ready is
// over by then) keeps it.
TEST_P(Freshness, AFlowFileWrittenAsTheMoveIsAnnouncedKeepsTheFile) {
  Node node({{"out/1.flo", names_b1}});
  write_file(node.at("KELPIE.CFG"), "OUTBOUND " + node.at("out") + " INBOUND " + node.at("in") +
                                        " MOVE " + node.at("move") + " LOGFILE " + node.log() +
                                        " LOGONLY no BINKSTYLE no\n");

  EXPECT_EQ(run_changed(node, GetParam(), [&] { append(node.at("out/1.flo"), "^/fido/in/a0.pkt\n"); }), 0);

  EXPECT_NE(read_file(node.log()).find("File was queued while being moved, it stays!"), std::string::npos)
      << read_file(node.log());
  EXPECT_EQ(list_dir(node.at("in")), (std::vector<std::string>{"a0.pkt", "b1.pkt"}));
  EXPECT_EQ(list_dir(node.at("move")), std::vector<std::string>{"b2.pkt"});
}

// The mailer's race as it happens (tests/probe/race_probe.cc): each time
// the log shows a decision, a flow file naming a file a few places further
// on is written, five ways in turn; a write that completed before that
// file's look-up had begun (the log proves it) keeps the file. A short run;
// scripts/reliability race runs hundreds of trials per path.
TEST_P(Freshness, AWriteDoneBeforeTheLookUpBeganKeepsTheFile) {
  TempDir dir;
  const std::string probe = (fs::path(MOVER_PROBE).parent_path() / "race_probe").string();
  const std::string command = std::string("cp '") + KELPIE_BINARY + "' . && exec env " +
                              (GetParam() ? "KELPIE_WATCH=1" : "KELPIE_NO_WATCH=1") + " ./kelpie";
  int probed = std::system((probe + " '" + dir.path() + "/node' 600 20 100 -- sh -c \"" + command + "\" >'" + dir.path() +
               "/trials'").c_str());
  const std::string out = read_file(dir.path() + "/trials");
  ASSERT_EQ(probed, 0) << out;

  std::istringstream lines(out);
  int proven = 0, late = 0;
  std::vector<std::string> wrong;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("trial ", 0) != 0) continue;
    if (line.find(" proven ") == std::string::npos) {
      ++late;
    } else {
      ++proven;
      if (line.ends_with(" moved")) wrong.push_back(line);
    }
  }
  EXPECT_NE(out.find("\nrun 0\n"), std::string::npos) << out;
  EXPECT_EQ(wrong, std::vector<std::string>{}) << "written in time, yet moved";
  if (proven == 0) GTEST_SKIP() << "no write landed before its look-up began (" << late << " late): the machine is too busy to race";
}

}  // namespace
}  // namespace kelpie::test
