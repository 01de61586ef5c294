// Installing with cmake --install and running the installed binary on a
// configuration elsewhere, as a sysop does.
#include <gtest/gtest.h>

#include "support.h"

namespace kelpie::test {
namespace {

TEST(Install, InstalledBinaryRunsWithConfig) {
  TempDir prefix, node;
  ASSERT_EQ(shell("cmake --install " + shell_quote(KELPIE_BUILD_DIR) + " --prefix " +
                  shell_quote(prefix.path()) + " >/dev/null"),
            0);
  for (const char* file : {"bin/kelpie", "share/man/man1/kelpie.1",
                           "share/doc/kelpie/examples/KELPIE.CFG",
                           "share/doc/kelpie/examples/KELPIE.EXC",
                           "share/doc/kelpie/examples/kelpie.service",
                           "share/doc/kelpie/examples/kelpie.timer"}) {
    EXPECT_TRUE(exists(prefix / file)) << file;
  }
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
  EXPECT_TRUE(read_file(capture / "out").ends_with("1 moved, 0 failed\n"));
  EXPECT_EQ(list_dir(prefix / "bin"), std::vector<std::string>{"kelpie"});
}

}  // namespace
}  // namespace kelpie::test
