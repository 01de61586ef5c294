/*
 * Checks the two-step flow-file search, in which next_flow_file picks a file and search_flow_file
 * reads it, against real temporary directories. Each test writes a tree, has walk list its
 * directories into the run, and then drives both steps through search_tree or steps through the
 * names alone. The listing has to come first, because the search goes by the directories it
 * recorded. The run's scan state keeps the last flow-file name and the inbound name is changed in
 * place, so tests look at these as well as at the match. Faults are injected through the test file
 * system's open hook.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "mover_support.h"
#include "platform/names.h"
#include "witness/stop.h"
#include "scan/flow.h"
#include "scan/outbound.h"
#include "support.h"

namespace kelpie::test {
namespace {

// Searches every flow file of the outbound tree for the file in hand, `name`,
// the way the inbound scan drives the two operations: true when one names it.
bool search_tree(Run& run, std::string& name) {
  ScanState& scan = run.scan;
  bool found = false;
  FlowWalk walk;
  // outbound_last() is itself a valid index, hence the inclusive bound.
  while (walk.dir <= run.outbound.outbound_last()) {
    if (next_flow_file(run.reporter, run.outbound, scan.flow_search, walk, scan.flow_name)) {
      // A match does not end the loop: later flow files are still read, so their read errors still
      // surface and scan.flow_name ends as the last file listed in the tree.
      if (search_flow_file(run.fs, run.reporter, run.outbound, walk.dir, scan.flow_name, name).names) found = true;
    } else {
      // A false return means this directory has no more flow files. The listing call leaves first
      // false, so it must be set again or the next directory would not be started from its
      // beginning.
      ++walk.dir;
      walk.first = true;
    }
  }
  return found;
}

// Walks the outbound tree `out` (ending in '/') into the run's list.
void walk(Run& run, const std::string& out) {
  run.settings.outbound_dir = out;
  build_outbound_list(run);
}

struct FlowCase {
  const char* what;
  std::string flow_file;  // its name in the outbound directory
  std::string content;
  std::string inbound_name;
  bool found;
  // Upper-cased once a flow file has been opened, even an empty one; unchanged when none was, as
  // with X.LO.
  std::string name_after;  // the name as the search leaves it
  bool openable = true;
};

// 310 characters: 2 for the prefix, 300 for the directory and 8 for the name, which therefore lies
// wholly beyond character 255. It stands before flow_cases because that table copies it during
// initialization, which runs in order of definition.
const std::string long_path = "^/" + std::string(300, 'D') + "/abc.pkt";

// Literals such as "\xc4" "BC.PKT" are split because a hex escape takes every hex digit that
// follows, and B and C are hex digits.
const FlowCase flow_cases[] = {
    {"prefix ^ on a full path", "00000001.FLO", "^/fido/in/ABC.PKT\r\n", "abc.pkt", true,
     "ABC.PKT"},
    {"prefix # on a lower-case path", "x.flo", "#/fido/in/abc.pkt\n", "ABC.PKT", true, "ABC.PKT"},
    {"a longer name holds it", "x.flo", "XABC.PKT", "abc.pkt", true, "ABC.PKT"},
    {"name with a suffix", "x.flo", "ABC.PKT.BAK", "abc.pkt", true, "ABC.PKT"},
    {"a shorter word does not", "x.flo", "ABC.PK ABC .PKT", "abc.pkt", false, "ABC.PKT"},
    {"match, then words that do not", "x.flo", "ABC.PKT OTHER.PKT\n", "abc.pkt", true,
     "ABC.PKT"},
    {"words after Ctrl-Z never examined", "x.flo", "A.PKT\x1a ABC.PKT", "abc.pkt", false,
     "ABC.PKT"},
    {"Ctrl-Z ends the word before it", "x.flo", "/in/ABC.PKT\x1a", "abc.pkt", true, "ABC.PKT"},
    {"empty flow file still upper-cases", "x.flo", "", "abc.pkt", false, "ABC.PKT"},
    {"white space only", "x.flo", " \t\r\n\v\f", "abc.pkt", false, "ABC.PKT"},
    {"a name with a blank, as binkd queues it", "x.hlo", "^/var/spool/out/my file.zip\r\n",
     "my file.zip", true, "MY FILE.ZIP"},
    {"a name across a line end does not", "x.flo", "^/out/my\r\nfile.zip", "my\r\nfile.zip",
     false, "MY\r\nFILE.ZIP"},
    {"a tab is no blank", "x.flo", "a\tb.pkt", "a b.pkt", false, "A B.PKT"},
    {"letters above 127 are not folded", "x.flo", "\xc4" "BC.PKT", "\xe4" "bc.pkt", false,
     "\xe4" "BC.PKT"},
    {"letters above 127 equal as they are", "x.flo", "\xe4" "bc.pkt", "\xe4" "bc.pkt", true,
     "\xe4" "BC.PKT"},
    {"a word over 255 characters is examined whole", "x.flo", long_path, "abc.pkt", true,
     "ABC.PKT"},
    {"upper-case flow-file name", "X.FLO", "ABC.PKT", "abc.pkt", true, "ABC.PKT"},
    {"crash flow file .clo", "x.clo", "ABC.PKT", "abc.pkt", true, "ABC.PKT"},
    {"direct flow file .DLO", "X.DLO", "ABC.PKT", "abc.pkt", true, "ABC.PKT"},
    {".LO is no flow file", "X.LO", "ABC.PKT", "abc.pkt", false, "abc.pkt"},
    {".FLOW is no flow file", "X.FLOW", "ABC.PKT", "abc.pkt", false, "abc.pkt"},
    {"a hidden flow file is read as any other", ".X.FLO", "ABC.PKT", "abc.pkt", true, "ABC.PKT"},
    {"flow file gone before it opened: no upper-casing", "x.flo", "ABC.PKT", "abc.pkt", false,
     "abc.pkt", false},
};

TEST(FlowSearch, MatchesNamesAsSubstringsOfUpperCasedLines) {
  for (const FlowCase& c : flow_cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TestRun t;
    log_to(t.run, dir / "log");
    write_file(dir / ("out/" + c.flow_file), c.content);
    ASSERT_TRUE(hide_dot_names(dir / ("out/" + c.flow_file)));
    walk(t.run, dir / "out/");
    std::string name = c.inbound_name;
    // The file is on disk and gets listed, but every open reports it missing. The search must pass
    // over it silently and leave the name in lower case.
    if (!c.openable) {
      // ENOENT is 2, which is also Windows's "file not found".
      t.fs.on_open_read_at = [](const std::string&, std::unique_ptr<ByteReader>&) { return ENOENT; };
    }

    bool found = search_tree(t.run, name);

    EXPECT_EQ(found, c.found);
    EXPECT_EQ(name, c.name_after);
    EXPECT_FALSE(exists(dir / "log")) << "the search reports nothing";
  }
}

TEST(FlowSearch, ListsOnlyFlowFilesInSearchOrder) {
  TempDir dir;
  TestRun t;
  std::string out = dir / "out/";
  for (const char* name : {"b.clo", "A.FLO", "x.lo", "y.flow", "z.flo.bak", ".h.flo"}) {
    write_file(out + name, "");
    ASSERT_TRUE(hide_dot_names(out + name));
  }
  // A directory with a flow file's extension must not be listed as a flow file.
  make_dirs(out + "d.flo");
  walk(t.run, out);
  // From here on this variable hides the helper function walk, so the tree has to be listed before
  // it is declared.
  FlowWalk walk;

  std::vector<std::string> found;
  // walk.dir is not advanced here, so the loop ends with the first directory's names.
  while (next_flow_file(t.run.reporter, t.run.outbound, t.run.scan.flow_search, walk, t.run.scan.flow_name)) {
    found.push_back(t.run.scan.flow_name);
    EXPECT_FALSE(walk.first);
  }
  // The files were created with b.clo first, so this order comes from the search and not from
  // creation.
  EXPECT_EQ(found, (std::vector<std::string>{".h.flo", "A.FLO", "b.clo"}));
  EXPECT_EQ(t.run.scan.flow_name, "b.clo") << "the last name found stays";
  EXPECT_FALSE(walk.first);
}

TEST(FlowSearch, FindsTheNameInAnyDirectoryOfTheTree) {
  TempDir dir;
  TestRun t;
  write_file(dir / "out/a.flo", "OTHER.PKT");
  write_file(dir / "out/sub/deeper/b.hlo", "^/in/abc.pkt");
  walk(t.run, dir / "out/");
  // Each directory found gets the system's separator behind it.
  const std::string sub = dir / "out/sub" + path_separator;
  ASSERT_EQ(t.run.outbound.dirs,
            (std::vector<std::string>{dir / "out/", sub, sub + "deeper" + path_separator}));
  std::string name = "abc.pkt";

  bool found = search_tree(t.run, name);

  EXPECT_TRUE(found);
  // The match lies in the last of the three directories, so b.hlo is also the last name listed.
  EXPECT_EQ(t.run.scan.flow_name, "b.hlo");
}

#ifndef _WIN32
// The search reads the directories the walk opened: one renamed away and
// replaced by a symbolic link afterwards is still read where it lies, and the
// link's target is not.
TEST(FlowSearch, DirectoryReplacedAfterTheWalkIsReadWhereItWas) {
  TempDir dir;
  TestRun t;
  write_file(dir / "out/sub/a.flo", "^/in/abc.pkt");
  write_file(dir / "elsewhere/b.flo", "^/in/other.pkt");
  walk(t.run, dir / "out/");
  ASSERT_EQ(rename((dir / "out/sub").c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "out/sub").c_str()), 0);

  // One name is only in the moved directory, the other only in the link's target, so the pair
  // tells which was read. The second pass also shows that a search can be repeated on the same
  // listing.
  for (const char* inbound_name : {"abc.pkt", "other.pkt"}) {
    std::string name = inbound_name;
    bool found = search_tree(t.run, name);
    EXPECT_EQ(found, std::string(inbound_name) == "abc.pkt") << inbound_name;
    EXPECT_EQ(t.run.scan.flow_name, "a.flo");
  }
}
#endif

// The name is in the file, yet the read error after it still stops the run:
// reading does not end at a match.
TEST(FlowSearch, ReadErrorStopsTheRunWithItsMessage) {
  TempDir dir;
  TestRun t;
  log_to(t.run, dir / "log");
  // The empty file only gives the listing something to find; its content comes from the reader put
  // in below.
  write_file(dir / "out/x.flo", "");
  walk(t.run, dir / "out/");
  std::string name = "abc.pkt";
  t.fs.on_open_read_at = [](const std::string&, std::unique_ptr<ByteReader>& file) {
    file = std::make_unique<FailingReader>("^/in/ABC.PKT\n");
    return 0;
  };

  try {
    search_tree(t.run, name);
    FAIL() << "no fatal stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.code, exit_read_error);
  }
  EXPECT_EQ(read_file(dir / "log"),
            "ERROR!!:Error while reading the ?.LO-File!\n\n" + dir / "out/x.flo: read error\n");
  // The name was already upper-cased when the read failed, and the stop does not undo that.
  EXPECT_EQ(name, "ABC.PKT");
}

}  // namespace
}  // namespace kelpie::test
