/*
 * Converts text between UTF-8 and UTF-16, one code point at a time and with no state kept between
 * calls. The way to UTF-16 is strict and gives all or nothing, while the way back accepts every
 * sequence of units. Surrogate values are let through as three-byte sequences in both directions,
 * so a lone surrogate survives a round trip.
 */
#include "platform/utf16.h"

#include <cstdint>

namespace kelpie {

namespace {

// The code point that starts at `text[i]`, advancing `i`; false when the
// bytes there are no shortest-form encoding of a code point.
bool decode_one(std::string_view text, std::size_t& i, char32_t& point) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t lead = byte(i);
  std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4 : 0;
  // Length 0 means a continuation byte or 0xF8 and above in the lead's place. The size test must
  // precede the loop, which would otherwise read past a sequence cut off by the text's end.
  if (length == 0 || i + length > text.size()) return false;
  static constexpr std::uint8_t lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  point = lead & lead_bits[length];
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses longer forms than needed: C0 AF decodes to 0x2F, below the 0x80 that two bytes must
  // reach. `i` moves only on success.
  if (point < least[length] || point > 0x10FFFF) return false;
  i += length;
  return true;
}

// Does not check the range, so `point` must be at most 0x10FFFF. For example, 0x20AC becomes E2 82
// AC.
void encode_one(char32_t point, std::string& out) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

void append_utf8(char32_t point, std::string& out) { encode_one(point, out); }

bool utf8_to_utf16(std::string_view text, std::u16string& out) {
  out.clear();
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t point = 0;
    if (!decode_one(text, i, point)) {
      out.clear();
      return false;
    }
    if (point < 0x10000) {
      out += static_cast<char16_t>(point);
    } else {
      // The remaining 20 bits are split in halves: 0x1F600 leaves 0xF600, which gives D83D and
      // DE00.
      point -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (point >> 10));
      out += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    }
  }
  return true;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // The length test comes before the look at the next unit, so a high surrogate at the end
    // counts as lone.
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      encode_one(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00), out);
      ++i;
    } else {
      encode_one(unit, out);  // a lone surrogate keeps its own three bytes
    }
  }
  return out;
}

}  // namespace kelpie
