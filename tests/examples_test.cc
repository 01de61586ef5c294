// The example configuration that users start from reads as it says.
#include <gtest/gtest.h>

#include <regex>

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
       {"out/outbound", "inbound", "inbound.sec", "unclaimed/archives", "unclaimed/nodelists"}) {
    make_dirs(root / dir);
  }
  write_file(root / "KELPIE.CFG", text);
  TestRun t;
  t.run.settings.config_path = root / "KELPIE.CFG";
  read_config(t.run);
  const Settings& s = t.run.settings;
  // Each directory gets the system's separator behind it.
  EXPECT_EQ(s.outbound_dir, root / "out" + path_separator);
  EXPECT_EQ(s.inbound_dirs, (std::vector<std::string>{root / "inbound" + path_separator,
                                                      root / "inbound.sec" + path_separator}));
  EXPECT_EQ(s.move_dir, root / "unclaimed" + path_separator);
  ASSERT_EQ(s.submove_count(), 3);
  EXPECT_EQ(s.submoves[2].ext, ".Z23");
  EXPECT_EQ(s.log_path, root / "kelpie.log");
  EXPECT_TRUE(s.moving);
  EXPECT_TRUE(s.overwrite);
  EXPECT_TRUE(s.binkley_style);
  EXPECT_EQ(t.terminal.out + t.terminal.err, "");
}

}  // namespace
}  // namespace kelpie::test
