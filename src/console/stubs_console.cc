// Placeholder until the console and the screen layout land.
#include "console/console.h"
#include "console/screen.h"
namespace kelpie {
// Provides a console that keeps no screen: window, colour and cursor calls change nothing, the
// queries return fixed values, and only write_stdout and write_stderr pass their text on, straight
// to the terminal.
class Renderer {};
Console::Console(Terminal& terminal, Clock& clock) : terminal_(terminal), clock_(clock) {}
Console::~Console() = default;
void Console::set_window(int, int, int, int) {}
void Console::goto_xy(int, int) {}
// Does not follow the cursor calls: after goto_xy(10, 5) the column is still 1.
int Console::where_x() const { return 1; }
int Console::where_y() const { return 1; }
void Console::set_text_color(int) {}
void Console::set_text_background(int) {}
void Console::clear_window() {}
void Console::clear_to_eol() {}
void Console::put_char(unsigned char) {}
void Console::put_text(std::string_view) {}
void Console::ring_bell() {}
void Console::write_stdout(std::string_view text) { terminal_.write_stdout(text); }
void Console::write_stderr(std::string_view text) { terminal_.write_stderr(text); }
void Console::write_stdout_blanks(int) {}
void Console::refresh() {}
void Console::flush() {}
void Console::finish() {}
bool Console::renders() const { return false; }
// A position off the screen is harmless, since no index is computed: the result is the default
// cell, a space in attribute 7.
Cell Console::cell(int, int) const { return {}; }
void draw_box(Console&, int, int, int, int) {}
void put_centred(Console&, std::string_view) {}
void draw_frame(Run&) {}
void show_summary(Run&, std::string_view) {}
void show_declared_exceptions(Run&) {}
void show_inbound_line(Run&, std::string_view) {}
void show_current_file(Run&, std::string_view) {}
void show_flow_position(Run&, std::string_view, std::string_view) {}
}  // namespace kelpie
