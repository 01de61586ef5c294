// UTF-8 inside the program, UTF-16 at the Windows system boundary. The
// conversion is exact both ways for every name the system can hold: a lone
// surrogate (which Windows allows in names) becomes its own three-byte form,
// as in WTF-8, and comes back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace kelpie {

/// `text` in UTF-16. Returns false, with `out` empty, when `text` is not
/// UTF-8 (a lone surrogate's three-byte form is accepted).
bool utf8_to_utf16(std::string_view text, std::u16string& out);

/// Appends the code point `point` (up to U+10FFFF) to `out` in UTF-8.
void append_utf8(char32_t point, std::string& out);

/// `text` in UTF-8; a lone surrogate gets its own three-byte form.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace kelpie
