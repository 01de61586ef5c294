// Windows helpers that more than one platform file needs: paths and text
// across the system boundary (UTF-8 inside, UTF-16 at the calls).
#pragma once

#include <string>
#include <string_view>

namespace kelpie {

/// `path` as the Windows calls take it: UTF-16, '/' turned into '\', the
/// directory part made full and put behind "\\?\" so that paths over 260
/// characters work and the last name reaches the file system exactly as
/// written (a name such as "NUL", "CON" or "name." is then an ordinary file
/// name, never a device and never shortened); "//?/" is "\\?\" too.
/// Returns false, with the last error set, when `path` is not UTF-8 or its
/// directory cannot be made full.
bool system_path(const std::string& path, std::wstring& out);

/// `bytes` with the system's line ends: every line feed that no carriage
/// return precedes gets one. `after_cr` tells whether the bytes before
/// ended in a carriage return, and is set for the next call.
std::string with_crlf(std::string_view bytes, bool& after_cr);

/// The UTF-8 form of text that the system gave in UTF-16.
std::string from_system(const std::wstring& text);

}  // namespace kelpie
