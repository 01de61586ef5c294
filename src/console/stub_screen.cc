// Placeholder until the screen layout lands.
#include "console/screen.h"
namespace kelpie {
// Gives the screen-layout functions empty bodies, so callers can run the whole display sequence
// while neither the console nor the run is touched.
void draw_box(Console&, int, int, int, int) {}
void put_centred(Console&, std::string_view) {}
void draw_frame(Run&) {}
void show_summary(Run&, std::string_view) {}
void show_declared_exceptions(Run&) {}
void show_inbound_line(Run&, std::string_view) {}
void show_current_file(Run&, std::string_view) {}
void show_flow_position(Run&, std::string_view, std::string_view) {}
}  // namespace kelpie
