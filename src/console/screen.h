// The fixed full-screen display: frame, message window, status column and
// the directory lines.
#pragma once

#include <string_view>

namespace kelpie {

struct Run;
class Console;

/// A double-line box with its top-left corner at column x, row y, covering
/// width + 1 columns and height + 1 rows.
void draw_box(Console& console, int x, int y, int width, int height);

/// Writes `text` centred on the cursor's row.
void put_centred(Console& console, std::string_view text);

/// Clears the screen and draws the frame, the title, the outbound and the
/// move line.
void draw_frame(Run& run);

/// The start time and the settings in the status column.
void show_summary(Run& run, std::string_view start_text);

/// Lists the declared exceptions in the message window.
void show_declared_exceptions(Run& run);

/// The inbound line of row 21.
void show_inbound_line(Run& run, std::string_view dir);

/// The file field of the status column.
void show_current_file(Run& run, std::string_view name);

/// The outbound-directory and flow-file fields of the status column.
void show_flow_position(Run& run, std::string_view dir, std::string_view flow_name);

}  // namespace kelpie
