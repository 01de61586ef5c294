// The kelpie binary in a real terminal (tmux, 80 by 25): what a person sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support.h"
#include "tmux_support.h"
#include "wine_support.h"

namespace kelpie::test {
namespace {

// A small node with relative paths, so that the screen does not depend on
// where the temporary directory lies.
void make_node(const TempDir& dir) {
  std::filesystem::copy_file(KELPIE_BINARY, dir / "kelpie");
  write_file(dir / "out/0064012c.pnt/00000001.flo", "^in/ABC.PKT\r\n");
  for (const char* name : {"abc.pkt", "keep.dt", "stray.zip", "notes.txt", ".hidden", "sub/x.pkt"}) {
    write_file(dir / (std::string("in/") + name), name);
  }
  make_dirs(dir / "move/zip");
  write_file(dir / "KELPIE.CFG", "OUTBOUND out\nINBOUND in\nMOVE move\nSMOVE move/zip .ZIP\n");
  write_file(dir / "KELPIE.EXC", "*.dt\n");
}

// The prompt's place, the display's colours and the moved files after a run
// on make_node's node.
void expect_end_of_run(const TmuxScreen& screen, const TempDir& dir) {
  // The prompt comes on the row below the display.
  EXPECT_EQ(screen.cursor_column, 1);
  EXPECT_EQ(screen.cursor_row, 24);
  // Cyan lines, white text, the start time in light blue, all on black.
  EXPECT_EQ(screen.escapes.rfind("\x1b[36m\x1b[40m╔", 0), 0u) << screen.escapes.substr(0, 80);
  EXPECT_TRUE(std::regex_search(screen.escapes, std::regex("\x1b\\[94m[A-Z][a-z]{2} [A-Z]")));
  // The files went where the display says.
  EXPECT_TRUE(exists(dir / "move/notes.txt"));
  EXPECT_TRUE(exists(dir / "move/zip/stray.zip"));
}

// The whole display as it stands after the run: the closing account is the
// last message of the message window, wrapped at blanks inside the frame
// (the run's id, and the blanks after it, shown here as "ID ").
const std::vector<std::string> golden_after_run = {
    "╔═══════════════════KELPIE OS/2 - by the Kelpie developers═════════════════════╗",
    "║ ##File in Inbound : keep.dt                    │  DATE                       ║",
    "║ File is declared as an exception!              │                             ║",
    "║ ##File in Inbound : notes.txt                  │  Number of Exceptions : 1   ║",
    "║ File is NOT declared as an exception!          │  Number of Inbounds : 1     ║",
    "║ Scanning .?lo files for : notes.txt            │  Number of Submovedirs : 1  ║",
    "║ File NOT found in .?LO File!                   │  Moving is ON               ║",
    "║ Moving file to move/                           │  Overwrite is ON            ║",
    "║ ##File in Inbound : stray.zip                  │  BINKLEYSTYLE Logfile       ║",
    "║ File is NOT declared as an exception!          │                             ║",
    "║ Scanning .?lo files for : stray.zip            │                             ║",
    "║ File NOT found in .?LO File!                   │  File : stray.zip           ║",
    "║ Moving file to move/zip/                       │  out/0064012c.pnt/          ║",
    "║ NO MORE FILES IN INBOUNDDIRECTORY!             │  00000001.flo               ║",
    "║ Kelpie finished: 4 files seen, 1 exceptions,   │                             ║",
    "║1 named in flow files, 2 moved, 0 failed, run   │                             ║",
    "║id ID │                             ║",
    "║                                                │                             ║",
    "╟────────────────────────────────────────────────┴─────────────────────────────╢",
    "║Outbound:out/                                                                 ║",
    "║Inbound :in/                                                                  ║",
    "║Move-dir:move/                                                                ║",
    "╚══════════════════════════════════════════════════════════════════════════════╝",
};

// Runs `program` on make_node's node in a terminal of `columns` by `rows`
// full of earlier text, and checks the whole display after the run, with
// `separator` in the paths: nothing has scrolled it, whatever the size.
void expect_whole_display_after_run(const TempDir& dir, const std::string& program, char separator,
                                    int columns = 80, int rows = 25) {
  TmuxOptions options;
  options.columns = columns;
  options.rows = rows;
  TmuxScreen screen = run_in_tmux(
      dir.path(), "i=0; while [ $i -lt 50 ]; do echo earlier-text-$i; i=$((i+1)); done; " + program,
      options);
  ASSERT_TRUE(screen.finished);
  EXPECT_EQ(screen.exit_code, 0);
  ASSERT_EQ(screen.lines.size(), static_cast<std::size_t>(rows));
  std::vector<std::string> lines = screen.lines;
  std::regex date("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
  lines[1] = std::regex_replace(lines[1], date, "DATE                    ");
  std::regex id("\\d{8}T\\d{6}\\.\\d{3}Z-\\d+ *");
  for (std::string& line : lines) line = std::regex_replace(line, id, "ID ");
  for (std::size_t row = 0; row < golden_after_run.size(); ++row) {
    std::string expected = golden_after_run[row];
    for (std::size_t at = expected.find('/'); at != std::string::npos; at = expected.find('/', at + 1)) {
      if (expected.compare(at - 2, 4, "OS/2") != 0) expected[at] = separator;
    }
    EXPECT_EQ(lines[row], expected) << "row " << row + 1;
  }
  // Below the display nothing was written.
  for (std::size_t row = golden_after_run.size(); row < lines.size(); ++row) {
    EXPECT_EQ(lines[row], "") << "row " << row + 1;
  }
  expect_end_of_run(screen, dir);
}

TEST(RealTerminal, WholeDisplayAfterARun) {
  KELPIE_SKIP_WITHOUT_TMUX();
  TempDir dir;
  make_node(dir);
  expect_whole_display_after_run(dir, "./kelpie", '/');
}

// In a larger terminal the display keeps its place and size.
TEST(RealTerminal, WholeDisplayInALargerTerminal) {
  KELPIE_SKIP_WITHOUT_TMUX();
  TempDir dir;
  make_node(dir);
  expect_whole_display_after_run(dir, "./kelpie", '/', 120, 40);
}

// The Windows build under wine draws the same display through the console's
// cells, with the paths in the Windows form.
TEST(WindowsBinaryTerminal, WholeDisplayAfterARun) {
  KELPIE_SKIP_WITHOUT_TMUX();
  KELPIE_SKIP_WITHOUT_WINDOWS_BINARY();
  TempDir dir;
  make_node(dir);
  write_file(dir / "KELPIE.CFG", "OUTBOUND out\r\nINBOUND in\r\nMOVE move\r\nSMOVE move\\zip .ZIP\r\n");
  std::filesystem::copy_file(windows_binary(), dir / "KELPIE.EXE");
  expect_whole_display_after_run(dir, wine_command() + " KELPIE.EXE", '\\');
}

TEST(RealTerminal, AsciiLinesOutsideAUtf8Locale) {
  KELPIE_SKIP_WITHOUT_TMUX();
  TempDir dir;
  make_node(dir);
  TmuxOptions options;
  options.utf8 = false;
  options.rows = 26;  // room for the closing account's two rows: nothing scrolls
  TmuxScreen screen = run_in_tmux(dir.path(), "./kelpie", options);
  ASSERT_TRUE(screen.finished);
  ASSERT_EQ(screen.lines.size(), 26u);
  for (const std::string& line : screen.lines) {
    for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << line;
  }
  EXPECT_EQ(screen.lines[18].substr(0, 2), "+-") << screen.lines[18];
}

TEST(RealTerminal, FatalStopBeforeTheBannerLeavesTheTerminalAlone) {
  KELPIE_SKIP_WITHOUT_TMUX();
  TempDir dir;
  std::filesystem::copy_file(KELPIE_BINARY, dir / "kelpie");
  write_file(dir / "KELPIE.CFG", "INBOUND missing\n");
  TmuxScreen screen = run_in_tmux(dir.path(), "echo before; ./kelpie");
  ASSERT_TRUE(screen.finished);
  EXPECT_EQ(screen.exit_code, 2);
  EXPECT_EQ(screen.lines[0], "before");
  EXPECT_EQ(screen.lines[2], "Error: Inbounddirectory does not exist: missing/ !");
}

TEST(RealTerminal, BannerOnACleanScreenUpToAStopAfterIt) {
  KELPIE_SKIP_WITHOUT_TMUX();
  if (shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is missing";
  TempDir dir;
  make_node(dir);
  // An exception file that the unprivileged user cannot open stops the run
  // right after the banner, so the banner stays on the screen.
  shell("chmod -R a+rwX '" + dir.path() + "' && chmod 000 '" + (dir / "KELPIE.EXC") + "'");
  TmuxScreen screen = run_in_tmux(
      dir.path(), "i=0; while [ $i -lt 30 ]; do echo earlier-text-$i; i=$((i+1)); done; "
                  "setpriv --reuid=65534 --regid=65534 --clear-groups ./kelpie");
  ASSERT_TRUE(screen.finished);
  EXPECT_EQ(screen.exit_code, 1);
  ASSERT_EQ(screen.lines.size(), 25u);
  const std::vector<std::string> expected_top = {
      "",
      "Kelpie V1.06 OS/2 - the inbound cleaner, by the Kelpie developers",
      "Compiled on Feb 18 1996, built with GNU C++ for POSIX systems",
      "",
      "Outbounddirectory to use:  out/",
      "",
      "Reading the exceptionfile...",
      "Error while reading the exception file",
      dir / "KELPIE.EXC: Permission denied",
  };
  for (std::size_t row = 0; row < expected_top.size(); ++row) {
    EXPECT_EQ(screen.lines[row], expected_top[row]) << "row " << row + 1;
  }
  for (std::size_t row = expected_top.size(); row < 25; ++row) {
    EXPECT_EQ(screen.lines[row], "") << "row " << row + 1;
  }
  EXPECT_EQ(screen.cursor_row, 10);
  EXPECT_FALSE(exists(dir / "KELPIE.OUT"));
}

}  // namespace
}  // namespace kelpie::test

namespace kelpie::test {
namespace {

// The number of characters (UTF-8 code points) of a captured row.
std::size_t width_of(const std::string& line) {
  std::size_t count = 0;
  for (char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Names longer than their fields stay inside the frame, cut with a mark,
// and a shorter inbound directory after a long one leaves nothing behind;
// the file itself is moved under its whole name.
TEST(RealTerminal, LongNamesStayInTheirFields) {
  KELPIE_SKIP_WITHOUT_TMUX();
  TempDir dir;
  std::filesystem::copy_file(KELPIE_BINARY, dir / "kelpie");
  const std::string long_inbound = "inbound-directory-with-a-name-far-longer-than-the-line-can-show";
  const std::string long_file = "a-file-whose-name-runs-far-past-the-status-column.pkt";
  const std::string long_subdir = "an-outbound-directory-with-a-long-name";
  write_file(dir / (long_inbound + "/x.pkt"), "x");
  write_file(dir / ("in/" + long_file), "data");
  write_file(dir / ("out/" + long_subdir + "/a-flow-file-with-a-long-name.flo"), "nothing\n");
  make_dirs(dir / "move");
  write_file(dir / "KELPIE.CFG",
             "OUTBOUND out\nINBOUND " + long_inbound + "\nINBOUND in\nMOVE move\nBINKSTYLE no\n");
  TmuxOptions options;
  options.rows = 26;  // room for the closing account's two rows: nothing scrolls
  TmuxScreen screen = run_in_tmux(dir.path(), "./kelpie", options);
  ASSERT_TRUE(screen.finished);
  EXPECT_EQ(screen.exit_code, 0);
  ASSERT_EQ(screen.lines.size(), 26u);
  for (std::size_t row = 1; row < 22; ++row) {
    EXPECT_EQ(width_of(screen.lines[row]), 80u) << "row " << row + 1 << ": " << screen.lines[row];
    EXPECT_TRUE(screen.lines[row].ends_with("║") || screen.lines[row].ends_with("╢"))
        << "row " << row + 1 << ": " << screen.lines[row];
  }
  EXPECT_TRUE(screen.lines[11].ends_with("│  File : a-file-whose-name-r»║"))
      << screen.lines[11];
  EXPECT_TRUE(screen.lines[12].ends_with("│  out/an-outbound-directory-»║"))
      << screen.lines[12];
  EXPECT_EQ(screen.lines[20], "║Inbound :in/" + std::string(66, ' ') + "║");
  EXPECT_TRUE(exists(dir / "move/" + long_file));
  EXPECT_NE(read_file(dir / "KELPIE.OUT").find("##File in Inbound : " + long_file),
            std::string::npos);
}

}  // namespace
}  // namespace kelpie::test
