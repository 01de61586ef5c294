// Running a command in a real terminal: a detached tmux server with a pane of
// a fixed size, whose screen is captured once the command has ended. For
// golden-screen tests of what a person would see.
//
//   KELPIE_SKIP_WITHOUT_TMUX();
//   TmuxScreen screen = run_in_tmux(dir.path(), "./kelpie");
//   EXPECT_EQ(screen.lines[1], "Kelpie V1.06 OS/2 ...");
//   EXPECT_EQ(screen.cursor_row, 7);
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelpie::test {

/// The size and locale of the terminal that run_in_tmux provides.
struct TmuxOptions {
  int columns = 80;
  int rows = 25;
  bool utf8 = true;  ///< LANG and LC_ALL C.UTF-8; false: the C locale (ASCII)
  int timeout_seconds = 60;  ///< how long the command may run before it is given up
};

/// What the terminal showed once the command had ended.
struct TmuxScreen {
  bool finished = false;  ///< the command ended within the time allowed
  int exit_code = -1;     ///< the command's exit status (-1 when not finished)
  /// The rows of the screen as text (UTF-8), top to bottom, always `rows`
  /// of them, trailing blanks removed.
  std::vector<std::string> lines;
  /// The same rows with the SGR escapes that give their colours and blink
  /// (`tmux capture-pane -e`), rows separated by "\n".
  std::string escapes;
  /// Where the terminal's cursor stood at the end (1-based): where the shell
  /// would write its next prompt.
  int cursor_column = 0;
  int cursor_row = 0;
};

/// True when the tmux program can be run.
bool tmux_available();

/// Runs the shell command `command` with `dir` as its working directory in a
/// new detached tmux server of its own (a private socket, no configuration
/// file) whose only pane has the size of `options`, with TERM xterm-256color.
/// Waits until the command has ended and tmux has taken in all its output,
/// captures the screen, and stops the server. A tmux that cannot start adds
/// a test failure and gives a blank, unfinished screen.
TmuxScreen run_in_tmux(const std::string& dir, const std::string& command,
                       const TmuxOptions& options = {});

}  // namespace kelpie::test

/// Skips the current test, saying why, when tmux is not installed.
#define KELPIE_SKIP_WITHOUT_TMUX()                                                 \
  do {                                                                             \
    if (!::kelpie::test::tmux_available()) {                                       \
      GTEST_SKIP() << "tmux is not installed: the real-terminal test cannot run"; \
    }                                                                              \
  } while (false)
