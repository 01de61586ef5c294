// Standard output, standard error and the terminal on POSIX.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/posix_files.h"

namespace kelpie {

namespace {

// The value is lowered in ASCII letters only, so "en_US.UTF-8" and "en_US.utf8" both match; a null
// or empty value gives false.
bool names_utf8(const char* value) {
  if (!value || !*value) return false;
  std::string text(value);
  for (char& c : text) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
}

class PosixTerminal : public Terminal {
 public:
  PosixTerminal() {
    const char* term = std::getenv("TERM");
    // Without TERM, or with TERM set to "dumb", even a terminal on descriptor 1 does not count as
    // a screen.
    screen_ = isatty(1) && term && std::string(term) != "dumb";
    // Standard error counts only when standard output is a screen too, so redirecting the output
    // alone turns both flags off.
    stderr_screen_ = screen_ && isatty(2);
    // The locale's character set: the first of LC_ALL, LC_CTYPE, LANG that is set.
    const char* locale = nullptr;
    // An empty variable is passed over like an unset one. The first value found decides alone:
    // LC_ALL=C gives false even when LANG is en_US.UTF-8.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      if (value && *value) {
        locale = value;
        break;
      }
    }
    utf8_ = names_utf8(locale);
  }

  bool is_screen() const override { return screen_; }
  bool stderr_is_screen() const override { return stderr_screen_; }
  bool utf8() const override { return utf8_; }
  void size(int& columns, int& rows) const override {
    // These values stay when the query fails or either dimension comes back as 0, so callers never
    // get a zero size from here.
    columns = 80;
    rows = 25;
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      columns = ws.ws_col;
      rows = ws.ws_row;
    }
  }
  void write_stdout(std::string_view bytes) override { write_all(1, bytes.data(), bytes.size()); }
  void write_stderr(std::string_view bytes) override { write_all(2, bytes.data(), bytes.size()); }

 private:
  bool screen_ = false;
  bool stderr_screen_ = false;
  bool utf8_ = false;
};

}  // namespace

std::unique_ptr<Terminal> make_system_terminal() { return std::make_unique<PosixTerminal>(); }

}  // namespace kelpie
