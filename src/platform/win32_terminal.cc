// Standard output, standard error and the console on Windows. On a console
// the display is drawn as cells (glyph and colours) with the console calls;
// when the output is redirected the program writes plain bytes.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32_files.h"

namespace kelpie {

namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

void write_all(HANDLE handle, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

class Win32Terminal : public Terminal {
 public:
  // Messages are written in UTF-8: the console is told so for as long as
  // the program runs, and gets its own code page back at the end.
  Win32Terminal()
      : out_(GetStdHandle(STD_OUTPUT_HANDLE)), err_(GetStdHandle(STD_ERROR_HANDLE)) {
    screen_ = is_console(out_);
    stderr_screen_ = screen_ && is_console(err_);
    code_page_ = GetConsoleOutputCP();
    if (code_page_ != 0 && code_page_ != CP_UTF8 && !SetConsoleOutputCP(CP_UTF8)) code_page_ = 0;
  }
  ~Win32Terminal() override {
    if (code_page_ != 0 && code_page_ != CP_UTF8) SetConsoleOutputCP(code_page_);
  }
  Win32Terminal(const Win32Terminal&) = delete;
  Win32Terminal& operator=(const Win32Terminal&) = delete;

  bool is_screen() const override { return screen_; }
  bool stderr_is_screen() const override { return stderr_screen_; }
  // The console takes UTF-16 glyphs: the box-drawing characters can always be shown.
  bool utf8() const override { return true; }
  void size(int& columns, int& rows) const override {
    columns = 80;
    rows = 25;
    SMALL_RECT window;
    if (!visible_window(window)) return;
    columns = window.Right - window.Left + 1;
    rows = window.Bottom - window.Top + 1;
  }
  // A file or a pipe gets the system's line ends, as the log does.
  void write_stdout(std::string_view bytes) override {
    if (screen_) {
      write_all(out_, bytes);
    } else {
      write_all(out_, with_crlf(bytes, stdout_after_cr_));
    }
  }
  void write_stderr(std::string_view bytes) override { write_all(err_, bytes); }

  bool takes_cells() const override { return screen_; }

  void clear_cells() override {
    SMALL_RECT window;
    if (!visible_window(window)) return;
    auto width = static_cast<DWORD>(window.Right - window.Left + 1);
    for (SHORT row = window.Top; row <= window.Bottom; ++row) {
      COORD start{window.Left, row};
      DWORD done = 0;
      FillConsoleOutputCharacterW(out_, L' ', width, start, &done);
      FillConsoleOutputAttribute(out_, 7, width, start, &done);
    }
  }

  void write_cells(int column, int row, int width, int height, const GlyphCell* cells) override {
    SMALL_RECT window;
    if (width <= 0 || height <= 0 || !visible_window(window)) return;
    std::vector<CHAR_INFO> buffer(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      buffer[i].Char.UnicodeChar = static_cast<WCHAR>(cells[i].glyph);
      // PC attribute bits are the console's own; bit 7, the blink bit, would
      // be a bright background there, and a console cannot blink.
      buffer[i].Attributes = static_cast<WORD>(cells[i].attr & 0x7F);
    }
    SMALL_RECT region;
    region.Left = static_cast<SHORT>(window.Left + column - 1);
    region.Top = static_cast<SHORT>(window.Top + row - 1);
    region.Right = static_cast<SHORT>(std::min<int>(region.Left + width - 1, window.Right));
    region.Bottom = static_cast<SHORT>(std::min<int>(region.Top + height - 1, window.Bottom));
    if (region.Left > region.Right || region.Top > region.Bottom) return;
    COORD size{static_cast<SHORT>(width), static_cast<SHORT>(height)};
    WriteConsoleOutputW(out_, buffer.data(), size, COORD{0, 0}, &region);
  }

  void set_cursor(int column, int row) override {
    SMALL_RECT window;
    if (!visible_window(window)) return;
    COORD at{static_cast<SHORT>(window.Left + column - 1), static_cast<SHORT>(window.Top + row - 1)};
    SetConsoleCursorPosition(out_, at);
  }

 private:
  bool visible_window(SMALL_RECT& window) const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!screen_ || !GetConsoleScreenBufferInfo(out_, &info)) return false;
    window = info.srWindow;
    return window.Right >= window.Left && window.Bottom >= window.Top;
  }

  HANDLE out_;
  HANDLE err_;
  bool screen_ = false;
  bool stderr_screen_ = false;
  UINT code_page_ = 0;  // the console's output code page before; 0: none, or not changed
  bool stdout_after_cr_ = false;
};

}  // namespace

std::unique_ptr<Terminal> make_system_terminal() { return std::make_unique<Win32Terminal>(); }

}  // namespace kelpie
