// The move across file systems loses nothing when the disk fails or when
// another process acts on the copy: every sync is checked, and the inbound
// file goes only while its complete copy stands under its name. And the
// names a move takes: a dangling link takes its name, and a numbered name
// never passes what a directory entry holds. All on the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mover_support.h"
#include "support.h"

namespace kelpie::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The line after a move error whose code is not a taken name.
std::string reason(int code) { return "Reason: " + error_text(code); }
const std::string move_error = "!!ERROR: ERROR WHILE MOVING FILES!";
// LeakSanitizer cannot work under ptrace: a sanitized build leaves it out.
const std::string strace = "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null";

// A node: the program's directory with its configuration (plain log lines),
// in/ beside it, and a move directory under `move_base` (another file
// system when given).
struct Node {
  explicit Node(const std::string& move_base = "", const std::string& extra = "")
      : move_root(move_base), move(move_root / "move") {
    make_dirs(dir / "out");
    make_dirs(dir / "in");
    make_dirs(move);
    write_file(dir / "KELPIE.CFG", "OUTBOUND " + (dir / "out") + "\nINBOUND " + (dir / "in") +
                                       "\nMOVE " + move + "\nBINKSTYLE no\n" + extra);
    fs::copy_file(KELPIE_BINARY, dir / "kelpie", fs::copy_options::overwrite_existing);
  }
  bool across() const {
    struct stat in {}, to {};
    return stat((dir / "in").c_str(), &in) == 0 && stat(move.c_str(), &to) == 0 && in.st_dev != to.st_dev;
  }
  // The log's lines from the file's "Moving file to" line to the end message.
  Lines move_lines() const {
    Lines lines = log_lines(dir / "KELPIE.OUT");
    auto from = std::find(lines.begin(), lines.end(), "Moving file to " + move + "/");
    auto to = std::find(lines.begin(), lines.end(), "NO MORE FILES IN INBOUNDDIRECTORY!");
    if (from == lines.end() || to < from) return lines;
    return Lines(from + 1, to);
  }
  // Starts the program under `prefix`; its process id goes to kelpie.pid.
  pid_t start(const std::string& prefix) const {
    return start_shell("cd " + shell_quote(dir.path()) + " && exec " + prefix +
                       " sh -c 'echo $$ > kelpie.pid; exec ./kelpie' </dev/null >stdout.txt 2>&1");
  }

  TempDir dir, move_root;
  std::string move;
};

// The sync of a directory fails (strace makes it fail as the disk would):
// the move directory's once the copy is named, the inbound's once its file
// is deleted. Before the inbound file goes, it stays whole under its name;
// the copy's name goes again, unless it took an older file's place (then
// the file is in both places, as after a failed delete).
TEST(CopyPath, AFailedSyncKeepsTheInboundFile) {
  struct Case {
    const char* what;
    std::string failing_dir;  // "in" or "move"
    bool older;  // an older x.pkt waits in the move directory (overwrite on)
    Lines log;
    Lines in_after;
    bool copy_stands;
  };
  const Case cases[] = {
      {"the move directory", "move", false, {"DosCopy error: return code = 5", reason(5), move_error}, {"x.pkt"},
       false},
      {"the move directory, an older file replaced", "move", true,
       {"Filename already exists in movedir.OVERWRITING", "DosDelete error: return code = 5", move_error},
       {"x.pkt"}, true},
      {"the inbound after the delete", "in", false, {"DosDelete error: return code = 5", move_error}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node("/dev/shm");
    if (!node.across()) GTEST_SKIP() << "/dev/shm and the temp dir share a device";
    write_file(node.dir / "in/x.pkt", "the only copy\n");
    if (c.older) write_file(node.move + "/x.pkt", "older\n");

    std::string dir = c.failing_dir == "in" ? node.dir / "in" : node.move;
    ProgramResult result =
        run_kelpie(node.dir.path(), strace + " -P " + dir + " -e trace=fsync -e inject=fsync:error=EIO:when=1");

    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(node.move_lines(), c.log);
    EXPECT_EQ(list_dir(node.dir / "in"), c.in_after);
    if (!c.in_after.empty()) {
      EXPECT_EQ(read_file(node.dir / "in/x.pkt"), "the only copy\n");
    }
    if (c.copy_stands) {
      EXPECT_EQ(list_dir(node.move), Lines{"x.pkt"});
      EXPECT_EQ(read_file(node.move + "/x.pkt"), "the only copy\n");
    } else {
      EXPECT_EQ(list_dir(node.move), c.older ? Lines{"x.pkt"} : Lines{});
    }
  }
}

// Another process removes the named copy from the move directory while the
// run stands still (strace stops it): as the inbound file is claimed, the
// copy is found gone right before the delete and the file goes back under
// its name; as the claimed file is deleted, nothing can make the look and
// the delete one step, and the copy is found gone right after it: the
// bytes, still held open, are written back into the inbound as a new file,
// under its name, or under a claim name when a new file took that
// meanwhile (the next run puts it back once the name is free).
TEST(CopyPath, ACopyRemovedByAnotherProcessIsSeen) {
  struct Case {
    const char* what;
    std::string stop_at;
    bool new_file;      // a new in/x.pkt appears while the run stands still
    std::string line;   // the move's first log line; "" for the written-back one
    Lines in_after;     // "claim" stands for the one claim name
  };
  const Case cases[] = {
      {"before the delete", "renameat2", false, "DosCopy error: return code = 2", {"x.pkt"}},
      {"in the delete", "unlinkat", false, "", {"x.pkt"}},
      {"in the delete, a new file under its name", "unlinkat", true, "", {"claim", "x.pkt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node("/dev/shm");
    if (!node.across()) GTEST_SKIP() << "/dev/shm and the temp dir share a device";
    write_file(node.dir / "in/x.pkt", "the only copy\n");

    pid_t child = node.start(strace + " -e trace=" + c.stop_at + " -e inject=" + c.stop_at +
                             ":signal=SIGSTOP:when=1");
    pid_t kelpie = 0;
    bool stopped = wait_until_stopped(node.dir / "kelpie.pid", kelpie);
    EXPECT_TRUE(stopped) << "the run did not stop";
    if (stopped) {
      EXPECT_EQ(read_file(node.move + "/x.pkt"), "the only copy\n") << "the copy is named";
      EXPECT_EQ(unlink((node.move + "/x.pkt").c_str()), 0);
      if (c.new_file) write_file(node.dir / "in/x.pkt", "a new file\n");
    }
    EXPECT_EQ(resume_and_wait(child, kelpie), 0) << read_file(node.dir / "stdout.txt");

    std::vector<std::string> in = list_dir(node.dir / "in");
    std::string claim = in.empty() || !in.front().starts_with(".kelpie-claim-") ? "" : in.front();
    if (!claim.empty()) in.front() = "claim";
    EXPECT_EQ(in, c.in_after);
    std::string back = claim.empty() ? "x.pkt" : claim;
    std::string line = !c.line.empty() ? c.line
                                       : "Copy was gone from movedir when the file was deleted! Written back "
                                         "to the inbound as " + (node.dir / "in/") + back;
    Lines log = {line, move_error};
    if (c.stop_at == "renameat2") log.insert(log.begin() + 1, reason(2));
    EXPECT_EQ(node.move_lines(), log);
    EXPECT_EQ(read_file(node.dir / ("in/" + back)), "the only copy\n");
    if (c.new_file) {
      EXPECT_EQ(read_file(node.dir / "in/x.pkt"), "a new file\n");
    }
    EXPECT_TRUE(list_dir(node.move).empty());
    EXPECT_NE(read_file(node.dir / "stdout.txt").find("0 moved, 1 failed"), std::string::npos)
        << read_file(node.dir / "stdout.txt");
  }
}

// With OVERWRITE keep, a taken name gives way to a numbered one: a dangling
// link takes its name as any entry does, and a numbered name that would
// pass 255 bytes loses the end of its base (whole characters), never of its
// extension; where not even that fits, the move fails before it begins.
TEST(CopyPath, NumberedNamesSkipDanglingLinksAndFitInAnEntry) {
  const std::string e_acute = "\xC3\xA9";
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += e_acute;
  struct Case {
    const char* what;
    std::string name;      // the inbound file, also in the move directory
    Lines dangling;        // dangling links in the move directory
    std::string kept_as;   // empty: the move fails
  };
  const Case cases[] = {
      {"a dangling link holds the first number", "x.zip", {"x-1.zip", "X-2.ZIP"}, "x-3.zip"},
      {"a 255-byte name", std::string(251, 'n') + ".zip", {}, std::string(249, 'n') + "-1.zip"},
      {"a 255-byte name whose base is UTF-8", accented + "a.zip", {},
       accented.substr(0, 248) + "-1.zip"},
      {"an extension that leaves no room", "a." + std::string(253, 'e'), {}, ""},
  };
  for (bool across : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (across ? ", across file systems" : ""));
      Node node(across ? "/dev/shm" : "", "OVERWRITE keep\n");
      if (across && !node.across()) GTEST_SKIP() << "/dev/shm and the temp dir share a device";
      write_file(node.dir / "in" + "/" + c.name, "new\n");
      write_file(node.move + "/" + c.name, "old\n");
      for (const std::string& link : c.dangling) fs::create_symlink(node.dir / "nowhere", node.move + "/" + link);

      ProgramResult result = run_kelpie(node.dir.path());

      EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
      EXPECT_EQ(read_file(node.move + "/" + c.name), "old\n");
      if (c.kept_as.empty()) {
        std::string call = across ? "DosCopy" : "DosMove";
        EXPECT_EQ(node.move_lines(), (Lines{call + " error: return code = 36", reason(36), move_error}));
        EXPECT_EQ(list_dir(node.dir / "in"), Lines{c.name});
      } else {
        EXPECT_EQ(node.move_lines(), Lines{"Filename already exists in movedir, kept as: " + c.kept_as});
        EXPECT_EQ(read_file(node.move + "/" + c.kept_as), "new\n");
        EXPECT_EQ(list_dir(node.dir / "in"), Lines{});
      }
      for (const std::string& link : c.dangling) EXPECT_TRUE(fs::is_symlink(node.move + "/" + link));
    }
  }
}

}  // namespace
}  // namespace kelpie::test
