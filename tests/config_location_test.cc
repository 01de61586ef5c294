// Where Kelpie finds its configuration without --config: beside its
// executable, as it always did, else in the system's configuration directory.
// (The names are found in any case in either place, as ProgramTest shows.)
#include <gtest/gtest.h>

#include "app/session.h"
#include "platform/names.h"
#include "support.h"

namespace kelpie::test {
namespace {

class ConfigLocationTest : public ::testing::Test {
 protected:
  static std::string dir(const TempDir& d) { return d.path() + path_separator; }
  void start(const std::string& config_path = "") {
    start_up(t.run, dir(program), config_path, dir(system));
  }

  TempDir program, system;
  TestRun t;
};

TEST_F(ConfigLocationTest, OneBesideTheExecutableWins) {
  write_file(program / "KELPIE.CFG", "");
  write_file(system / "KELPIE.CFG", "");
  write_file(system / "KELPIE.EXC", "*.pkt\n");
  start();
  EXPECT_EQ(t.run.settings.config_path, dir(program) + "KELPIE.CFG");
  EXPECT_EQ(t.run.program_dir, dir(program));
  EXPECT_EQ(t.run.settings.exception_path, dir(program) + "KELPIE.EXC");
}

TEST_F(ConfigLocationTest, WithNoneBesideTheSystemDirectoryHoldsAllThreeFiles) {
  write_file(system / "KELPIE.CFG", "LOGONLY yes\n");  // moving without OUTBOUND would stop
  write_file(system / "KELPIE.EXC", "*.pkt\n");
  write_file(program / "KELPIE.OUT", "");  // the log of no configuration
  start();
  EXPECT_EQ(t.run.settings.config_path, dir(system) + "KELPIE.CFG");
  EXPECT_EQ(t.run.program_dir, dir(system));
  EXPECT_EQ(t.run.settings.exception_path, dir(system) + "KELPIE.EXC");
  read_settings(t.run);
  EXPECT_EQ(t.run.settings.log_path, dir(system) + "KELPIE.OUT");
  EXPECT_EQ(t.terminal.out + t.terminal.err, "");
}

TEST_F(ConfigLocationTest, AMissingConfigurationIsLookedForInTheSystemDirectory) {
  start();
  EXPECT_EQ(t.run.settings.config_path, dir(system) + "KELPIE.CFG");
}

TEST_F(ConfigLocationTest, ConfigOptionIsTheOnlyPlaceLookedAt) {
  write_file(system / "KELPIE.CFG", "");
  start(dir(program) + "node.cfg");
  EXPECT_EQ(t.run.settings.config_path, dir(program) + "node.cfg");
  EXPECT_EQ(t.run.program_dir, dir(program));
}

TEST_F(ConfigLocationTest, WithoutASystemDirectoryTheNameBesideTheExecutableStays) {
  start_up(t.run, dir(program), "", "");
  EXPECT_EQ(t.run.settings.config_path, dir(program) + "KELPIE.CFG");
  EXPECT_EQ(t.run.program_dir, dir(program));
}

}  // namespace
}  // namespace kelpie::test
