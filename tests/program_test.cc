// The program as a whole: the real binary run on real directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "platform/names.h"
#include "platform/platform.h"
#include "support.h"

namespace kelpie::test {
namespace {

const std::string stamp = R"([A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4})";

TEST(ProgramTest, MissingConfigurationStopsBeforeTheLog) {
  TempDir node;
  std::string config = missing_config_path(node.path());
  if (config.empty()) GTEST_SKIP() << "the system's configuration directory exists here";
  ProgramResult result = run_kelpie(node.path());
  EXPECT_EQ(result.exit_code, 1);
  // The system's own text for a missing file: error 2 on both systems
  // (ENOENT, ERROR_FILE_NOT_FOUND).
  EXPECT_EQ(result.err, "Error while reading the Configfile\n" + config + ": " + error_text(2) + "\n");
  EXPECT_FALSE(exists(node / "KELPIE.OUT"));
}

// Without OUTBOUND every file would be moved: a run that moves stops before
// its log is touched, a run with moving off says that no flow file is read.
TEST(ProgramTest, ConfigurationWithoutOutbound) {
  TempDir node;
  write_file(node / "KELPIE.CFG", "");
  write_file(node / "KELPIE.OUT", "kept\n");
  ProgramResult stopped = run_kelpie(node.path());
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_EQ(stopped.err,
            "Error while reading the Configfile\nOUTBOUND is missing: without it no "
            "flow file is read, and every file would be moved\n" +
                node / "KELPIE.CFG" + ": no line sets OUTBOUND\n");
  EXPECT_EQ(read_file(node / "KELPIE.OUT"), "kept\n");

  ProgramResult result = run_kelpie_args(node.path(), {"--dry-run"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // Headless: plain text only, no escape sequence anywhere.
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  EXPECT_NE(result.out.find("Outbounddirectory to use:  \n"), std::string::npos);
  std::regex session("kept\n"
                     "KELPIE V1\\.06 OS/2 started on " + stamp + "\n\n" +
                     stamp + " KELPIE No OUTBOUND: no flow file is searched\n" +
                     stamp + " KELPIE NO MORE FILES IN INBOUNDDIRECTORY!\n"
                     "--- KELPIE SESSION FINISHED [^\n]*\n\n");
  std::string log = read_file(node / "KELPIE.OUT");
  EXPECT_TRUE(std::regex_match(log, session)) << log;
}

TEST(ProgramTest, ProgramFilesAreFoundInAnyCase) {
  TempDir node;
  write_file(node / "kelpie.cfg", "BINKSTYLE no\nLOGONLY yes\n");
  write_file(node / "Kelpie.Out", "");
  ProgramResult result = run_kelpie(node.path());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(node / "Kelpie.Out").rfind("KELPIE V1.06 OS/2 started on ", 0), 0u);
  // No second log beside it (listed by name: Windows finds "KELPIE.OUT" too).
  std::vector<std::string> names = list_dir(node.path());
  EXPECT_EQ(std::count(names.begin(), names.end(), "KELPIE.OUT"), 0);
}

TEST(ProgramTest, LogThatCannotBeOpenedStopsWithExitOne) {
  TempDir node;
  write_file(node / "KELPIE.CFG", "LOGONLY yes\n");
  make_dirs(node / "KELPIE.OUT");  // a directory cannot be appended to
  ProgramResult result = run_kelpie(node.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.out.find("Error while writing the Kelpielogfile\n"), std::string::npos);
}

}  // namespace
}  // namespace kelpie::test
