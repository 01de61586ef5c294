// The example configuration that users start from reads as it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app/session.h"
#include "config/config_file.h"
#include "platform/names.h"
#include "support.h"

namespace kelpie::test {
namespace {

TEST(Examples, ConfigurationReadsAsItsCommentsSay) {
  TempDir root;
  std::string text = read_file(std::string(KELPIE_SOURCE_DIR) + "/examples/KELPIE.CFG");
  ASSERT_FALSE(text.empty());
  text = std::regex_replace(text, std::regex("/var/(spool/fido|log/kelpie)"), root.path());
  for (const char* dir :
       {"out/outbound", "inbound", "inbound.sec", "unclaimed"}) {
    make_dirs(root / dir);
  }
  write_file(root / "KELPIE.CFG", text);
  TestRun t;
  t.run.settings.config_path = root / "KELPIE.CFG";
  load_config(t.run);
  const Settings& s = t.run.settings;
  // Each directory gets the system's separator behind it.
  EXPECT_EQ(s.outbound_dir, root / "out" + path_separator);
  EXPECT_EQ(s.inbound_dirs, (std::vector<std::string>{root / "inbound" + path_separator,
                                                      root / "inbound.sec" + path_separator}));
  EXPECT_EQ(s.move_dir, root / "unclaimed" + path_separator);
  // The sub-move directories are examples to take up: the three
  // directories above are all that a node must set.
  EXPECT_EQ(s.submove_count(), 0);
  EXPECT_EQ(s.log_path, root / "kelpie.log");
  EXPECT_TRUE(s.moving);
  EXPECT_FALSE(s.overwrite);
  EXPECT_TRUE(s.keep_both);
  EXPECT_TRUE(s.binkley_style);
  EXPECT_EQ(s.min_age_minutes, 60);
  EXPECT_EQ(t.terminal.out + t.terminal.err, "");
}

#ifndef _WIN32
// The example files pass the check as they stand (with the node's
// directories made), and the example exception file keeps the mail a
// tosser reads and the partial transfers, whatever their age, and the file
// a .tic describes stays beside it.
TEST(Examples, PassTheCheckAndKeepTheTossersMail) {
  TempDir root;
  std::string text = read_file(std::string(KELPIE_SOURCE_DIR) + "/examples/KELPIE.CFG");
  text = std::regex_replace(text, std::regex("/var/(spool/fido|log/kelpie)"), root.path());
  for (const char* dir :
       {"out/outbound", "inbound", "inbound.sec", "unclaimed"}) {
    make_dirs(root / dir);
  }
  write_file(root / "KELPIE.CFG", text);
  write_file(root / "KELPIE.EXC",
             read_file(std::string(KELPIE_SOURCE_DIR) + "/examples/KELPIE.EXC"));
  ProgramResult check = run_kelpie_args(root.path(), {"--check", "-c", root / "KELPIE.CFG"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(check.out.find("Warning"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("Passed over"), std::string::npos) << check.out;

  const std::vector<std::string> kept = {"0000ffff.su0", "0000fffe.mo1", "1234abcd.pkt",
                                         "file.tic",     "00640001.req", "partial.dt",
                                         "partial.hr",   "0000ffff.SA9", "NEWS.ZIP"};
  for (const std::string& name : kept) write_file(root / ("inbound/" + name), name);
  // The .tic keeps the file it describes.
  write_file(root / "inbound/file.tic", "Area NEWS\r\nFile NEWS.ZIP\r\n");
  write_file(root / "inbound/stray.txt", "stray");
  ASSERT_EQ(shell("touch -d '2 hours ago' " + root / "inbound/*"), 0);
  ProgramResult run = run_kelpie_args(root.path(), {"-c", root / "KELPIE.CFG"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  std::vector<std::string> in = kept;
  std::sort(in.begin(), in.end());
  EXPECT_EQ(list_dir(root / "inbound"), in);
  EXPECT_EQ(list_dir(root / "unclaimed"), (std::vector<std::string>{"stray.txt"}));
}

// The sample node of the demo passes the check clean, its comment lines and
// all; it uses the shipped exception file, so that its run keeps the
// untossed packet, the mail bundles and the file a .tic describes, and
// moves only the strays.
TEST(Examples, TheSampleNodePassesTheCheckCleanAndKeepsItsMail) {
  TempDir root;
  const std::string node = root / "node";
  ASSERT_EQ(shell("bash " + std::string(KELPIE_SOURCE_DIR) + "/scripts/make-sample-node " + node), 0);
  EXPECT_EQ(read_file(node + "/etc/KELPIE.CFG").rfind("; ", 0), 0u);
  EXPECT_EQ(read_file(node + "/etc/KELPIE.EXC"), read_file(std::string(KELPIE_SOURCE_DIR) + "/examples/KELPIE.EXC"));
  ProgramResult check = run_kelpie_args(root.path(), {"--check", "-c", node + "/etc/KELPIE.CFG"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(check.out.find("Warning"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("Passed over"), std::string::npos) << check.out;
  ProgramResult run = run_kelpie_args(root.path(), {"-c", node + "/etc/KELPIE.CFG"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(list_dir(node + "/inbound-secure"),
            (std::vector<std::string>{"43a1b2c4.su1", "NEWS0001.ZIP", "fileecho.tic", "unknown.pkt"}));
  EXPECT_EQ(list_dir(node + "/move"), (std::vector<std::string>{"junk.txt", "nodelist", "readme.1st", "zip"}));
}
#endif

}  // namespace
}  // namespace kelpie::test
