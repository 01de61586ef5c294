// The kelpie binary in a real terminal (tmux): what a person would see.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support.h"
#include "tmux_support.h"

namespace kelpie::test {
namespace {

TEST(RealTerminal, BannerStandsOnACleanScreenAndThePromptComesBelowIt) {
  KELPIE_SKIP_WITHOUT_TMUX();
  TempDir dir;
  std::filesystem::copy_file(KELPIE_BINARY, dir / "kelpie");
  write_file(dir / "KELPIE.CFG", "");
  // The terminal is full of earlier text when kelpie starts.
  TmuxScreen screen = run_in_tmux(
      dir.path(), "i=0; while [ $i -lt 30 ]; do echo earlier-text-$i; i=$((i+1)); done; ./kelpie");
  ASSERT_TRUE(screen.finished);
  EXPECT_EQ(screen.exit_code, 0);
  ASSERT_EQ(screen.lines.size(), 25u);
  for (const std::string& line : screen.lines) {
    EXPECT_EQ(line.find("earlier-text"), std::string::npos) << line;
  }
  EXPECT_EQ(screen.lines[0], "");
  EXPECT_NE(screen.lines[1].find("Kelpie"), std::string::npos) << screen.lines[1];
  EXPECT_EQ(screen.lines[2].rfind("Compiled on Feb 18 1996", 0), 0u) << screen.lines[2];
  EXPECT_EQ(screen.lines[3], "");
  EXPECT_EQ(screen.lines[4], "Outbounddirectory to use:");
  for (int row = 6; row <= 25; ++row) EXPECT_EQ(screen.lines[row - 1], "") << "row " << row;
  // The shell's prompt goes on the row below the last one written.
  EXPECT_EQ(screen.cursor_column, 1);
  EXPECT_EQ(screen.cursor_row, 6);
  // Light grey on black, whatever the terminal's own colours.
  EXPECT_EQ(screen.escapes.rfind("\x1b[37m\x1b[40m", 0), 0u) << screen.escapes;
}

}  // namespace
}  // namespace kelpie::test
