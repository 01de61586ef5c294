#include "app/display.h"

#include <algorithm>
#include <vector>
#include <string>

#include "config/exception_table.h"
#include "config/settings.h"
#include "console/console.h"
#include "platform/clock.h"
#include "run/run.h"
#include "witness/visible.h"

namespace kelpie {

namespace {

// The display's frames come at most this many milliseconds apart (about 30
// a second), as the console sends them.
constexpr std::int64_t frame_interval_ms = 33;

// Code page 437 line characters.
constexpr unsigned char box_top_left = 201, box_horizontal = 205, box_top_right = 187,
                        box_vertical = 186, box_bottom_left = 200, box_bottom_right = 188;
constexpr unsigned char rule_left = 199, rule_horizontal = 196, rule_right = 182;
constexpr unsigned char divider = 179, divider_junction = 193;

// PC text colours.
constexpr int black = 0, cyan = 3, light_blue = 9, white = 15;

constexpr int divider_column = 50;
// The message window spans screen columns 2 to 48.
constexpr int message_window_width = 47;
constexpr int rule_row = 19;
constexpr int status_column = 53;
constexpr int status_width = 27;  // columns 53 to 79
constexpr int path_width = 65;    // what a directory line shows of its path
constexpr int line_width = screen_columns - 2;  // a directory line inside the frame
constexpr std::string_view file_label = "File : ";

// The mark that ends a field whose text was cut to fit (code page 437 '»').
constexpr char cut_mark = static_cast<char>(175);

// Outside data as the screen shows it: control bytes made visible, and at
// most `width` characters of the result; a text that does not fit ends in
// the cut mark. Only the screen is cut: the log and every action keep the
// whole name.
std::string shown(std::string_view data, std::size_t width) {
  // Every byte shows as at least one character, so one byte more than the
  // width tells whether the text fits.
  std::string text = visible(data.substr(0, width + 1));
  if (text.size() > width && width > 0) {
    text.resize(width - 1);
    text += cut_mark;
  }
  return text;
}

void put_repeated(Console& console, unsigned char ch, int count) {
  for (int i = 0; i < count; ++i) console.put_char(ch);
}

// True when the field already shows `text` (padded with blanks) in the
// current attribute, so that writing it again would change nothing.
bool field_shows(const Console& console, int row, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(status_width)) return false;
  for (int i = 0; i < status_width; ++i) {
    std::size_t at = static_cast<std::size_t>(i);
    Cell cell = console.cell(status_column + i, row);
    auto want = static_cast<std::uint8_t>(at < text.size() ? text[at] : ' ');
    if (cell.ch != want || cell.attr != console.attribute()) return false;
  }
  return true;
}

// A status field: cleared with blanks first, then written from its start.
// The flow-file fields are set at every step of the search, mostly to what
// they already show; then only the cursor moves.
void put_status_field(Console& console, int row, const std::string& text) {
  if (field_shows(console, row, text)) {
    console.goto_xy(status_column + static_cast<int>(text.size()), row);
    return;
  }
  // Blanking the field and then writing the text leaves the same cells as
  // writing the text and blanking the rest, which is done in one pass.
  static constexpr std::string_view blanks = "                           ";
  static_assert(blanks.size() == status_width);
  console.goto_xy(status_column, row);
  console.put_text(text);
  if (text.size() < blanks.size()) {
    console.put_text(blanks.substr(text.size()));
    console.goto_xy(status_column + static_cast<int>(text.size()), row);
  }
}

void put_line(Console& console, int column, int row, const std::string& text) {
  console.goto_xy(column, row);
  console.put_text(text);
}

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

std::string screen_title() {
  std::string title = "KELPIE OS/2 - ";
  title += maker_notice;
  return title;
}

}  // namespace

void draw_box(Console& console, int x, int y, int width, int height) {
  // Every row begins with its own goto_xy; the line feeds only move the
  // cursor on.
  console.goto_xy(x, y);
  console.put_char(box_top_left);
  put_repeated(console, box_horizontal, width - 1);
  console.put_char(box_top_right);
  console.put_char('\n');
  for (int i = 1; i <= height - 1; ++i) {
    console.goto_xy(x, y + i);
    console.put_char(box_vertical);
    console.goto_xy(x + width, y + i);
    console.put_char(box_vertical);
    console.put_char('\n');
  }
  console.goto_xy(x, y + height);
  console.put_char(box_bottom_left);
  put_repeated(console, box_horizontal, width - 1);
  console.put_char(box_bottom_right);
  console.put_char('\n');
}

void put_centred(Console& console, std::string_view text) {
  int length = static_cast<int>(text.size());
  console.goto_xy(40 - length / 2, console.where_y());
  console.put_text(text);
}

void draw_frame(Console& console, const Settings& settings) {
  console.set_text_background(black);
  console.clear_window();
  console.set_text_color(cyan);
  draw_box(console, 1, 1, 79, 22);  // rows 1 to 23, columns 1 to 80

  std::string rule(1, static_cast<char>(rule_left));
  rule.append(screen_columns - 2, static_cast<char>(rule_horizontal));
  rule += static_cast<char>(rule_right);
  put_line(console, 1, rule_row, rule);
  for (int row = 2; row < rule_row; ++row) {
    console.goto_xy(divider_column, row);
    console.put_char(divider);
  }
  console.goto_xy(divider_column, rule_row);
  console.put_char(divider_junction);

  console.goto_xy(1, 1);
  console.set_text_color(white);
  put_centred(console, screen_title());
  put_line(console, 2, 20, "Outbound:" + shown(settings.outbound_dir, path_width));
  put_line(console, 2, 22, "Move-dir:" + shown(settings.move_dir, path_width));
  console.flush();
}

void show_summary(Console& console, const Settings& settings, const ExceptionTable& exceptions,
                  std::string_view start_text) {
  console.goto_xy(status_column, 2);
  console.set_text_color(light_blue);
  console.put_text(start_text);
  console.set_text_color(white);
  put_line(console, status_column, 4,
           "Number of Exceptions : " + std::to_string(exceptions.exception_count()));
  put_line(console, status_column, 5,
           "Number of Inbounds : " + std::to_string(settings.inbound_count()));
  put_line(console, status_column, 6,
           "Number of Submovedirs : " + std::to_string(settings.submove_count()));
  put_line(console, status_column, 7, std::string("Moving is ") + on_off(settings.moving));
  put_line(console, status_column, 8,
           std::string("Overwrite is ") + (settings.keep_both ? "KEEP" : on_off(settings.overwrite)));
  if (settings.binkley_style) put_line(console, status_column, 9, "BINKLEYSTYLE Logfile");
  console.flush();
}

void ScreenWitness::show_declared_exceptions() {
  Console& console = console_;
  console.set_text_color(white);
  select_message_window();
  // Each name takes a row or more of the window and ends with a line feed,
  // so the last names that fill the window push everything before them out
  // of it: names that would scroll away before anyone sees them are not
  // drawn at all (the table keeps only the last ones found).
  const std::vector<std::string> names = exceptions_.last_names();
  const std::size_t window_rows = static_cast<std::size_t>(message_window_bottom - message_window_top + 1);
  static_assert(ExceptionTable::kept_last >= message_window_bottom - message_window_top + 1);
  std::size_t count = static_cast<std::size_t>(exceptions_.exception_count());
  if (count <= window_rows) console.put_text(" ##Declared Exceptions:\n");
  for (std::size_t i = names.size() - std::min(names.size(), window_rows); i < names.size(); ++i) {
    console.goto_xy(2, console.where_y());
    console.put_text(visible(names[i]));
    console.put_char('\n');
  }
  message_row_ = console.where_y();
  console.set_window(1, 1, screen_columns, screen_rows);
  console.flush();
}

void show_inbound_line(Console& console, std::string_view dir) {
  // The blanks go through standard output, which draws at the cursor that
  // goto_xy set; headless they are dropped. They clear the whole line inside
  // the frame, so that nothing of a longer directory stays behind.
  console.goto_xy(2, 21);
  console.write_stdout_blanks(line_width);
  put_line(console, 2, 21, "Inbound :" + shown(dir, path_width));
  console.refresh();
}

void show_current_file(Console& console, std::string_view name) {
  std::string text(file_label);
  text += shown(name, status_width - file_label.size());
  put_status_field(console, 12, text);
  console.refresh();
}

void show_flow_position(Console& console, std::string_view dir, std::string_view flow_name) {
  put_status_field(console, 13, shown(dir, status_width));
  put_status_field(console, 14, shown(flow_name, status_width));
  console.refresh();
}

void ScreenWitness::select_message_window() {
  console_.set_window(2, message_window_top, 48, message_window_bottom);
  console_.goto_xy(2, message_row_);
}

std::string wrapped_for_window(std::string_view text, int column, int width) {
  std::string out;
  std::size_t room = static_cast<std::size_t>(std::max(width - column + 1, 1));
  while (text.size() > room) {
    // A row that ends on the window's edge wraps by itself; one that ends
    // earlier needs its own carriage return and line feed.
    std::size_t cut = text.find_last_of(" /\\", room - 1);
    bool at_edge = cut == std::string_view::npos || cut + 1 >= room;
    std::size_t take = at_edge ? room : cut + 1;
    out.append(text.substr(0, take));
    if (!at_edge) out += "\r\n";
    text.remove_prefix(take);
    room = static_cast<std::size_t>(width);
  }
  out.append(text);
  return out;
}

void ScreenWitness::show_message(std::string_view text) {
  Console& console = console_;
  select_message_window();
  console.put_text(wrapped_for_window(text, console.where_x(), message_window_width));
  console.put_char('\n');
  message_row_ = console.where_y();
  console.set_window(1, 1, screen_columns, screen_rows);
  console.refresh();
}

namespace {

// Shows the outbound directory just added on row 24, in the colours the
// walk set.
void show_added(Console& console, std::string_view dir) {
  console.goto_xy(1, 24);
  console.clear_to_eol();
  console.put_text(visible(dir));
  console.put_char('\n');
  console.refresh();
}

}  // namespace

void ScreenWitness::show_position() {
  position_pending_ = false;
  position_shown_ms_ = clock_.monotonic_ms();
  show_flow_position(console_, position_dir_, position_flow_);
}

void ScreenWitness::tell(const Event& event) {
  Console& console = console_;
  if (const auto* position = std::get_if<FlowPosition>(&event)) {
    position_dir_.assign(position->dir);
    position_flow_.assign(position->flow);
    position_pending_ = true;
    if (clock_.monotonic_ms() - position_shown_ms_ >= frame_interval_ms) show_position();
    return;
  }
  if (position_pending_) show_position();
  narration_.lines(event, [this](std::string_view text) { show_message(text); });
  if (const auto* inbound = std::get_if<InboundBegins>(&event)) {
    show_inbound_line(console, inbound->dir);
  } else if (const auto* found = std::get_if<FileFound>(&event)) {
    show_current_file(console, found->name);
  } else if (std::holds_alternative<Banner>(event)) {
    console.clear_window();
  } else if (std::holds_alternative<WalkBegins>(event)) {
    console.set_text_color(15);
    console.set_text_background(1);
  } else if (const auto* added = std::get_if<WalkAdded>(&event)) {
    show_added(console, added->dir);
  } else if (std::holds_alternative<WalkEnded>(event)) {
    console.flush();
  } else if (const auto* opened = std::get_if<SessionOpened>(&event)) {
    draw_frame(console_, settings_);
    show_summary(console_, settings_, exceptions_, opened->start_text);
    show_declared_exceptions();
  }
}

std::unique_ptr<ScreenWitness> show_on_screen(Run& run) {
  auto screen = std::make_unique<ScreenWitness>(run.console, run.clock, run.settings, run.exceptions);
  // The screen is told first, as the message window was always written
  // before the log.
  run.witnesses.add_first(*screen);
  return screen;
}

}  // namespace kelpie
