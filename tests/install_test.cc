// Installing with cmake --install and running the installed binary on a
// configuration elsewhere, or on the one in the system's configuration
// directory, as a sysop does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/session.h"
#include "support.h"

namespace kelpie::test {
namespace {

TEST(Install, InstalledBinaryRunsWithConfig) {
  TempDir prefix, node;
  ASSERT_EQ(shell("cmake --install " + shell_quote(KELPIE_BUILD_DIR) + " --prefix " +
                  shell_quote(prefix.path()) + " >/dev/null"),
            0);
  for (const char* file : {"bin/kelpie", "share/man/man1/kelpie.1.gz",
                           "share/doc/kelpie/README.md", "share/doc/kelpie/copyright",
                           "share/doc/kelpie/changelog.gz", "share/doc/kelpie/docs/files.md",
                           "share/doc/kelpie/examples/KELPIE.CFG",
                           "share/doc/kelpie/examples/KELPIE.EXC",
                           "share/doc/kelpie/examples/kelpie.service",
                           "share/doc/kelpie/examples/kelpie.timer"}) {
    EXPECT_TRUE(exists(prefix / file)) << file;
  }
  // The service starts the binary of the configured prefix.
  EXPECT_NE(read_file(prefix / "share/doc/kelpie/examples/kelpie.service")
                .find("\nExecStart=" + std::string(KELPIE_INSTALL_BINDIR) + "/kelpie --config " +
                      std::string(system_config_dir) + "KELPIE.CFG\n"),
            std::string::npos);
  for (const char* dir : {"out", "in", "bad"}) make_dirs(node / dir);
  write_file(node / "in/A.PKT", "packet\n");
  write_file(node / "kelpie.cfg",
             "OUTBOUND " + node / "out\nINBOUND " + node / "in\nMOVE " + node / "bad\n");
  TempDir capture;
  int code = shell("cd / && " + shell_quote(prefix / "bin/kelpie") + " --config " +
                   shell_quote(node / "kelpie.cfg") + " </dev/null >" +
                   shell_quote(capture / "out") + " 2>&1");
  EXPECT_EQ(code, 0) << read_file(capture / "out");
  EXPECT_TRUE(exists(node / "bad/A.PKT"));
  EXPECT_NE(read_file(node / "KELPIE.OUT").find("Moving file to " + node / "bad/"),
            std::string::npos);
  EXPECT_NE(read_file(capture / "out").find("1 moved, 0 failed, run id "), std::string::npos);
  EXPECT_EQ(list_dir(prefix / "bin"), std::vector<std::string>{"kelpie"});
}


// The installed binary without --config, run in a mount namespace of its
// own in which the directory `etc` stands in place of the system
// configuration directory the build was configured for (SYSCONFDIR), so
// that nothing of this machine's is read or written there.
class InstalledWithoutConfigOption : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    std::string_view kelpie_dir = system_config_dir;
    ASSERT_TRUE(kelpie_dir.ends_with("/kelpie/")) << kelpie_dir;
    sysconfdir = kelpie_dir.substr(0, kelpie_dir.size() - 7);
    if (!exists(sysconfdir)) GTEST_SKIP() << sysconfdir << " does not exist here";
    ASSERT_EQ(shell("cmake --install " + shell_quote(KELPIE_BUILD_DIR) + " --prefix " +
                    shell_quote(prefix.path()) + " >/dev/null"),
              0);
    for (const std::string* dir : {&prefix.path(), &etc.path(), &node.path()}) {
      ASSERT_EQ(chmod(dir->c_str(), 0755), 0);
    }
    for (const char* dir : {"out", "in", "bad", "beside"}) make_dirs(node / dir);
    write_file(node / "in/A.PKT", "packet\n");
    write_file(node / "in/KEEP.HR", "kept\n");
    write_file(etc / "kelpie/KELPIE.CFG", config("bad"));
    write_file(etc / "kelpie/KELPIE.EXC", "*.hr\n");
  }

  std::string config(const std::string& move) const {
    return "OUTBOUND " + node / "out\nINBOUND " + node / "in\nMOVE " + node / move + "\n";
  }

  // Runs the installed kelpie headless from /, `as` ahead of it.
  ProgramResult run(const std::string& as = "") {
    TempDir capture;
    ProgramResult result;
    result.exit_code = shell(
        "cd / && unshare -m sh -c 'mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"' sh " +
        shell_quote(etc.path()) + " " + shell_quote(sysconfdir) + " " + as + " " +
        shell_quote(prefix / "bin/kelpie") + " </dev/null >" + shell_quote(capture / "out") +
        " 2>" + shell_quote(capture / "err"));
    result.out = read_file(capture / "out");
    result.err = read_file(capture / "err");
    return result;
  }

  std::string sysconfdir;
  TempDir prefix, etc, node;
};

TEST_F(InstalledWithoutConfigOption, ReadsTheSystemConfigurationDirectory) {
  ProgramResult result = run();
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(exists(node / "bad/A.PKT"));
  EXPECT_TRUE(exists(node / "in/KEEP.HR"));  // the exception file beside it counts
  // The default log lies beside the configuration it belongs to.
  EXPECT_NE(read_file(etc / "kelpie/KELPIE.OUT").find("Moving file to " + node / "bad/"),
            std::string::npos);
  EXPECT_EQ(list_dir(prefix / "bin"), std::vector<std::string>{"kelpie"});
}

TEST_F(InstalledWithoutConfigOption, AConfigurationBesideTheBinaryStillWins) {
  write_file(prefix / "bin/kelpie.cfg", config("beside"));
  ProgramResult result = run();
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(exists(node / "beside/A.PKT"));
  EXPECT_TRUE(exists(node / "beside/KEEP.HR"));  // no exception file beside the binary
  EXPECT_TRUE(exists(prefix / "bin/KELPIE.OUT"));
  EXPECT_EQ(list_dir(etc / "kelpie"), (std::vector<std::string>{"KELPIE.CFG", "KELPIE.EXC"}));
}

// A directory of the binary that cannot be listed might hold kelpie.cfg in
// another case: the run stops rather than read another configuration.
TEST_F(InstalledWithoutConfigOption, ABinaryDirectoryThatCannotBeListedStops) {
  ASSERT_EQ(chmod((prefix / "bin").c_str(), 0711), 0);
  ProgramResult result = run("setpriv --reuid=65534 --regid=65534 --clear-groups");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error while reading the Configfile\n" + prefix / "bin/KELPIE.CFG" +
                            ": No such file or directory\n");
  EXPECT_TRUE(exists(node / "in/A.PKT"));
  EXPECT_EQ(list_dir(etc / "kelpie"), (std::vector<std::string>{"KELPIE.CFG", "KELPIE.EXC"}));
}

}  // namespace
}  // namespace kelpie::test
