// Code page 437 glyphs for the terminal: every byte, control codes included,
// has a printable picture.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelpie {

/// The UTF-8 text of the Unicode glyph that code page 437 shows for `byte`
/// (byte 0 and 255 as blanks). Never a control character.
std::string_view cp437_unicode(std::uint8_t byte);

/// A plain ASCII look-alike of the code page 437 glyph for `byte`: letters
/// without accents, box lines as - | = +, blocks as #, '?' where nothing fits.
/// Always a printable character from ' ' to '~'.
char cp437_ascii(std::uint8_t byte);

}  // namespace kelpie
