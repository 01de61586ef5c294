// What a killed run leaves, the next run mends: a file under its claim name
// in an inbound goes back under its own name (the file itself, never a
// copy) when that name is free, and stays with a log line otherwise; a
// temporary copy left in a move directory is removed, unless a running
// program still makes it. All on the real binary.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mover_support.h"
#include "support.h"

namespace kelpie::test {
namespace {

using Lines = std::vector<std::string>;

// An inbound, a move directory (on `move_base` when given), an outbound and
// the program's directory.
struct Node {
  explicit Node(const std::string& move_base = "", const std::string& extra = "") : move_root(move_base) {
    make_dirs(out);
    make_dirs(in);
    make_dirs(move);
    write_file(program / "KELPIE.CFG", "OUTBOUND " + out + "\nINBOUND " + in + "\nMOVE " + move +
                                           "\nBINKSTYLE no\n" + extra);
  }
  Lines log() const { return log_lines(program / "KELPIE.OUT"); }

  TempDir program, root, move_root;
  std::string out = root / "out", in = root / "in", move = move_root / "move";
};

// Whether `lines` holds `wanted` in this order (other lines between them).
bool holds_in_order(const Lines& lines, const Lines& wanted) {
  auto at = lines.begin();
  for (const std::string& line : wanted) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

// The run is killed (strace sends SIGKILL) as it deletes the source of its
// first move across file systems, once the copy stands and the source is
// claimed. The next run puts the claimed file back under its name, and then
// tidies it like any other file: in the end it is in the move directory
// once, whole, and nothing is left under a hidden name.
TEST(Leftovers, AFileARunWasKilledWithIsPutBackAndTidiedByTheNextRun) {
  Node node("/dev/shm");
  struct stat in_dir {}, move_dir {};
  ASSERT_EQ(stat(node.in.c_str(), &in_dir), 0);
  ASSERT_EQ(stat(node.move.c_str(), &move_dir), 0);
  if (in_dir.st_dev == move_dir.st_dev) GTEST_SKIP() << "/dev/shm and the temp dir share a device";
  write_file(node.in + "/x.pkt", "the only copy\n");

  ProgramResult killed = run_kelpie(node.program.path(),
                                    "env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null "
                                    "-e trace=unlinkat -e inject=unlinkat:signal=SIGKILL:when=1");

  EXPECT_NE(killed.exit_code, 0);
  Lines left = list_dir(node.in);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".kelpie-claim-") && left[0].ends_with("-x.pkt")) << left[0];
  // No flow file was read: the name keeps its case.
  EXPECT_EQ(read_file(node.move + "/x.pkt"), "the only copy\n");

  ProgramResult next = run_kelpie(node.program.path());

  EXPECT_EQ(next.exit_code, 0) << next.out;
  EXPECT_TRUE(holds_in_order(node.log(), {"Put back after an interrupted move : x.pkt",
                                          "##File in Inbound : x.pkt",
                                          "Filename already exists in movedir.OVERWRITING"}))
      << read_file(node.program / "KELPIE.OUT");
  EXPECT_EQ(list_dir(node.in), Lines{});
  EXPECT_EQ(list_dir(node.move), Lines{"x.pkt"});
  EXPECT_EQ(read_file(node.move + "/x.pkt"), "the only copy\n");
}

// Leftovers of every kind at once. A run that moves mends them, each with
// its log line after the session's start line; a run with moving off
// touches none of them.
TEST(Leftovers, ClaimsAndCopiesLeftBehindAreMendedOnlyByAMovingRun) {
  const std::string claim = ".kelpie-claim-";
  const std::string copy = ".kelpie-copy-";
  for (bool moving : {true, false}) {
    SCOPED_TRACE(moving ? "moving" : "moving off");
    Node node("", moving ? "" : "LOGONLY yes\n");
    // Both names are queued, so that the run keeps them where they are.
    write_file(node.out + "/00010002.flo", "^" + node.in + "/LOST.PKT\n" + node.in + "/TAKEN.PKT\n");
    write_file(node.in + "/" + claim + "999999-1-LOST.PKT", "lost\n");
    write_file(node.in + "/" + claim + "999999-2-TAKEN.PKT", "claimed\n");
    write_file(node.in + "/TAKEN.PKT", "received since\n");
    write_file(node.in + "/" + claim + "999999-3", "name not kept\n");
    write_file(node.in + "/" + claim + "not-a-claim", "someone else's\n");
    write_file(node.move + "/" + copy + "999999-4", "half a copy");
    write_file(node.move + "/" + copy + "999999-5", "a copy in the making");
    // Another run still makes this copy: it holds it locked.
    int making = open((node.move + "/" + copy + "999999-5").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(making, 0);
    ASSERT_EQ(flock(making, LOCK_EX), 0);

    ProgramResult result = run_kelpie(node.program.path());
    close(making);

    EXPECT_EQ(result.exit_code, 0) << result.out;
    Lines log = node.log();
    const Lines mended = {
        "Put back after an interrupted move : LOST.PKT",
        "Left after an interrupted move, its name is taken : " + claim + "999999-2-TAKEN.PKT",
        "Left after an interrupted move, its name was not kept : " + claim + "999999-3",
        "Removed an unfinished copy : " + node.move + "/" + copy + "999999-4",
        "Left an unfinished copy, return code = 11 : " + node.move + "/" + copy + "999999-5",
    };
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log[0].starts_with("KELPIE ")) << log[0];
    for (const std::string& line : mended) {
      EXPECT_EQ(std::count(log.begin(), log.end(), line), moving ? 1 : 0) << line;
    }
    if (moving) {
      EXPECT_TRUE(holds_in_order(log, mended)) << read_file(node.program / "KELPIE.OUT");
      EXPECT_EQ(list_dir(node.in), (Lines{claim + "999999-2-TAKEN.PKT", claim + "999999-3",
                                          claim + "not-a-claim", "LOST.PKT", "TAKEN.PKT"}));
      EXPECT_EQ(read_file(node.in + "/LOST.PKT"), "lost\n");
      EXPECT_EQ(read_file(node.in + "/TAKEN.PKT"), "received since\n");
      EXPECT_EQ(list_dir(node.move), Lines{copy + "999999-5"});
    } else {
      EXPECT_EQ(list_dir(node.in).size(), 5u);
      EXPECT_EQ(list_dir(node.move).size(), 2u);
    }
  }
}

}  // namespace
}  // namespace kelpie::test
