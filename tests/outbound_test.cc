#include "scan/outbound.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "mover_support.h"
#include "platform/names.h"
#include "witness/stop.h"
#include "support.h"

namespace kelpie {
namespace {

using test::make_dirs;
using test::read_file;
using test::TempDir;
using test::TestRun;
using test::write_file;

// An outbound tree in a temporary directory and a run context whose
// OUTBOUND names it.
struct OutboundTree {
  TempDir tmp;
  TestRun t;
  std::string out = tmp / "OUT/";

  OutboundTree() {
    make_dirs(out);
    t.run.settings.outbound_dir = out;
  }

  const std::vector<std::string>& walk() {
    build_outbound_list(t.run);
    return t.run.outbound.dirs;
  }

  // Row 24's text without its trailing blanks.
  std::string row_24() const {
    std::string row = test::screen_text(t.console)[23];
    return row.substr(0, row.find_last_not_of(' ') + 1);
  }
};

// `name` with the system's separator behind it, as the walk records a
// directory it found.
std::string d(const std::string& name) { return name + path_separator; }

#ifndef _WIN32
void make_read_only(const std::string& dir) { ASSERT_EQ(chmod(dir.c_str(), 0555), 0); }
#endif

TEST(OutboundWalk, BreadthFirstWithEachAddedDirectoryOnRow24) {
  OutboundTree tree;
  make_dirs(tree.out + "A/X");
  make_dirs(tree.out + "B");
  write_file(tree.out + "00010001.FLO", "");
  write_file(tree.out + "A/C", "a file named like a directory");

  const std::vector<std::string>& dirs = tree.walk();
  std::vector<std::string> expected = {tree.out, tree.out + d("A"), tree.out + d("B"),
                                       tree.out + d("A") + d("X")};
  EXPECT_EQ(dirs, expected);
  EXPECT_EQ(tree.t.run.outbound.outbound_last(), 3);
  EXPECT_EQ(tree.t.terminal.out, "\nReading all directories in Outbound...\n");

  // The last directory added, white on blue, the rest of the row blue too.
  EXPECT_EQ(tree.row_24(), tree.out + d("A") + d("X"));
  for (int column = 1; column <= screen_columns; ++column) {
    EXPECT_EQ(tree.t.console.cell(column, 24).attr, 0x1F) << "column " << column;
  }
  EXPECT_EQ(tree.t.console.attribute(), 0x1F);
}

TEST(OutboundWalk, WithoutSubdirectoriesTheListHoldsTheOutboundAlone) {
  OutboundTree tree;
  write_file(tree.out + "FILE.TXT", "");
  EXPECT_EQ(tree.walk(), std::vector<std::string>{tree.out});
  EXPECT_EQ(tree.t.run.outbound.outbound_last(), 0);
  EXPECT_EQ(tree.row_24(), "");
}

// Without OUTBOUND there is no tree: the walk must not search the directory
// the program happens to run in.
TEST(OutboundWalk, NoOutboundConfiguredWalksNothing) {
  OutboundTree tree;
  tree.t.run.settings.outbound_dir = "";
  EXPECT_EQ(tree.walk(), std::vector<std::string>{""});
  EXPECT_EQ(tree.t.run.outbound.outbound_last(), 0);
  EXPECT_EQ(tree.row_24(), "");
}

// Hidden directories are the mailer's own: neither they nor anything below
// them is recorded. A directory without write permission bits is walked like
// any other (the bits say who may write there, not that nothing is queued).
// On Windows the hidden one gets the attribute; a read-only directory is not
// walked there (which the Windows end-to-end table shows, as wine reads a
// directory without write bits as read-only).
TEST(OutboundWalk, HiddenDirectoriesAreNotWalkedReadOnlyOnesAre) {
  OutboundTree tree;
  make_dirs(tree.out + ".hidden/SUB");
  make_dirs(tree.out + "RW/SUB");
#ifdef _WIN32
  ASSERT_TRUE(test::hide_dot_names(tree.out + ".hidden"));
  EXPECT_EQ(tree.walk(), (std::vector<std::string>{tree.out, tree.out + d("RW"),
                                                   tree.out + d("RW") + d("SUB")}));
#else
  make_dirs(tree.out + "RO/SUB");
  make_read_only(tree.out + "RO");
  EXPECT_EQ(tree.walk(), (std::vector<std::string>{tree.out, tree.out + "RO/", tree.out + "RW/",
                                                   tree.out + "RO/SUB/", tree.out + "RW/SUB/"}));
#endif
}

#ifndef _WIN32

// A directory reached again through a symbolic link is listed once, under
// the path by which the walk reached it first, so a link loop ends; a link to
// a directory outside the tree is walked like any other.
TEST(OutboundWalk, SymbolicLinksListEachDirectoryOnce) {
  OutboundTree tree;
  make_dirs(tree.out + "A");
  make_dirs(tree.tmp / "ELSEWHERE/SUB");
  ASSERT_EQ(symlink(tree.out.c_str(), (tree.out + "A/LOOP").c_str()), 0);
  ASSERT_EQ(symlink((tree.out + "A").c_str(), (tree.out + "B").c_str()), 0);
  ASSERT_EQ(symlink((tree.tmp / "ELSEWHERE").c_str(), (tree.out + "C").c_str()), 0);
  EXPECT_EQ(tree.walk(), (std::vector<std::string>{tree.out, tree.out + "A/", tree.out + "C/",
                                                   tree.out + "C/SUB/"}));
}

// Paths are recorded exactly and shown on row 24 with control bytes made
// visible.
TEST(OutboundWalk, ControlBytesInNamesAreRecordedExactlyAndShownVisibly) {
  OutboundTree tree;
  make_dirs(tree.out + "A\tB");
  EXPECT_EQ(tree.walk(), (std::vector<std::string>{tree.out, tree.out + "A\tB/"}));
  EXPECT_EQ(tree.row_24(), tree.out + "A\\x09B/");
}

#endif

// The list holds the whole tree: a directory left out would hide its flow
// files.
TEST(OutboundWalk, MoreThanAThousandSubdirectoriesAreAllListed) {
  OutboundTree tree;
  for (int i = 0; i < 1001; ++i) {
    std::string dir = tree.out + "D" + std::to_string(10000 + i);
    ASSERT_TRUE(std::filesystem::create_directory(dir)) << dir;
  }
  const std::vector<std::string>& dirs = tree.walk();
  ASSERT_EQ(tree.t.run.outbound.outbound_last(), 1001);
  EXPECT_EQ(dirs[1], tree.out + d("D10000"));
  EXPECT_EQ(dirs[1001], tree.out + d("D11000"));
}

#ifndef _WIN32

// A directory replaced by a symbolic link between its listing and its
// opening (a race no real file system shows on demand, so the swap happens
// just before the open) would send the walk elsewhere: the run stops.
TEST(OutboundWalk, DirectoryReplacedBeforeItOpensStopsTheRun) {
  OutboundTree tree;
  make_dirs(tree.out + "A");
  make_dirs(tree.tmp / "ELSEWHERE");
  test::log_to(tree.t.run, tree.tmp / "log");
  tree.t.fs.before_open_directory_at = [&](const std::string& name) {
    if (name != "A") return;
    ASSERT_EQ(rename((tree.out + "A").c_str(), (tree.tmp / "A.old").c_str()), 0);
    ASSERT_EQ(symlink((tree.tmp / "ELSEWHERE").c_str(), (tree.out + "A").c_str()), 0);
  };
  try {
    tree.walk();
    FAIL() << "no fatal stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.code, exit_read_error);
  }
  EXPECT_EQ(read_file(tree.tmp / "log"), "ERROR!!:Error while reading the ?.LO-File!\n\n" +
                                             tree.out + "A/: replaced while the outbound was read\n");
}
#endif

}  // namespace
}  // namespace kelpie
