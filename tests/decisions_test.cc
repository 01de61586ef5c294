// Kelpie's decisions against the benchmark's floor, which reads every flow
// file again for every inbound file: on generated nodes, with and without
// the change watcher, the same files must be found unnamed. Each node also
// gets names that only an exact search decides right: a name inside a
// longer word, in another case, holding a backslash, across the seam of two
// read blocks, and near misses.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "support.h"

namespace kelpie::test {
namespace {

using Names = std::set<std::string>;

struct Generated {
  int inbound, dirs, flows, lines;
  unsigned seed;
};

void add_hard_names(const std::string& node) {
  const std::string in = node + "/inbound/";
  for (const char* name : {"abc.pkt", "Mixed.Zip", "back\\slash.pkt", "seam.pkt", "nope.pkt",
                           "ab.pkt", "late.pkt", "twice.tic"}) {
    write_file(in + name, "data\n");
  }
  write_file(node + "/spool/out/00010002.flo",
             "/x/abc.pkt.bak\r\n^/X/MIXED.ZIP\r\nc:\\in\\back\\slash.pkt\r\n/x/nop.pkt\r\n"
             "#/x/xab.pkt\r\n/x/late.pk\r\nt\r\n~/x/TWICE.TIC\r\n");
  write_file(node + "/spool/00020003.HLO", "^/y/twice.tic\n");
  // 16384 bytes are read at a time: the name straddles the first seam.
  write_file(node + "/spool/out/seam.DLO", std::string(16380, 'x') + " /in/seam.pkt\n");
}

Names floor_unnamed(const std::string& node) {
  TempDir capture;
  shell(std::string(FLOOR_BINARY) + " '" + node + "/inbound' '" + node + "/spool' --names > '" +
        capture.path() + "/names'");
  Names names;
  std::istringstream lines(read_file(capture.path() + "/names"));
  for (std::string line; std::getline(lines, line);) names.insert(line);
  return names;
}

Names kelpie_unnamed(const std::string& log) {
  Names names;
  std::istringstream lines(read_file(log));
  const std::string file_line = "##File in Inbound : ";
  std::string line, current;
  while (std::getline(lines, line)) {
    std::size_t at = line.find(file_line);
    if (at != std::string::npos) current = line.substr(at + file_line.size());
    if (line.find("File NOT found in .?LO File!") != std::string::npos) names.insert(current);
  }
  return names;
}

TEST(Decisions, SameUnnamedFilesAsTheFloor) {
  const Generated nodes[] = {{300, 10, 40, 20, 1}, {500, 30, 120, 10, 7}, {200, 1, 5, 60, 3}};
  for (const Generated& g : nodes) {
    for (bool watch : {true, false}) {
      SCOPED_TRACE("seed " + std::to_string(g.seed) + (watch ? ", watcher" : ", status compared"));
      TempDir dir;
      std::string node = dir / "node";
      ASSERT_EQ(shell(std::string(MAKE_NODE_BINARY) + " '" + node + "' " + std::to_string(g.inbound) +
                      " " + std::to_string(g.dirs) + " " + std::to_string(g.flows) + " " +
                      std::to_string(g.lines) + " 0.6 " + std::to_string(g.seed)),
                0);
      add_hard_names(node);
      ProgramResult result = run_kelpie(node + "/bin", watch ? "env KELPIE_WATCH=1" : "env KELPIE_NO_WATCH=1");
      EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
      Names expected = floor_unnamed(node);
      EXPECT_GT(expected.size(), 10u);
      EXPECT_EQ(expected.count("nope.pkt") + expected.count("late.pkt"), 2u);
      EXPECT_EQ(kelpie_unnamed(node + "/kelpie.log"), expected);
    }
  }
}

}  // namespace
}  // namespace kelpie::test
