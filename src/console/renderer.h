// Shows the console's model on a terminal, sending only what changed.
#pragma once

#include <string>

#include "console/console.h"
#include "platform/platform.h"

namespace kelpie {

/// Remembers what the terminal shows and sends, in one write per frame, the
/// cursor moves, colour changes and glyphs that bring it to a new model.
class Renderer {
 public:
  explicit Renderer(Terminal& terminal);

  /// Forgets what the terminal shows: the next frame clears it and repaints
  /// every cell (at start, after the terminal was written to directly).
  void invalidate();

  /// Brings the terminal to `cells`, ringing the bell `bells` times, and
  /// leaves the terminal's cursor at screen column `column`, row `row`.
  void frame(const ScreenCells& cells, int bells, int column, int row);

  /// The last frame, then the cursor on the row below the display's last
  /// non-blank row, with the terminal's colours reset.
  void finish(const ScreenCells& cells, int bells);

 private:
  Terminal& terminal_;
  ScreenCells shown_{};
  bool valid_ = false;
};

}  // namespace kelpie
