// Outside data made safe to show.
#pragma once

#include <string>
#include <string_view>

namespace kelpie {

/// Returns `data` with every control character (bytes below 0x20, 0x7F, and
/// U+0080 to U+009F as UTF-8) and every byte that is no part of valid UTF-8
/// shown as "\xNN", byte by byte, so that a name from outside can never
/// split a log line or act on a terminal. Valid UTF-8 text stays as it is.
std::string visible(std::string_view data);

/// True when `data` is valid UTF-8 throughout (control characters allowed).
bool valid_utf8(std::string_view data);

}  // namespace kelpie
