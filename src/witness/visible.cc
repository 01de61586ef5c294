#include "witness/visible.h"

namespace kelpie {

namespace {

// The length of the valid UTF-8 sequence that starts at `at` in `data`, or 0
// when the byte there starts none: a lone continuation byte, a sequence cut
// short, an overlong form, a surrogate or a code point above U+10FFFF.
std::size_t utf8_length(std::string_view data, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > data.size()) return 0;
  // The second byte's range narrows for the leads whose shortest forms,
  // surrogates or upper limit it decides.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// True when the sequence of `length` bytes at `at` is a control character:
// C0 (below 0x20), DEL, or C1 (U+0080 to U+009F, C2 80 to C2 9F), which a
// terminal may take as the start of an escape sequence.
bool is_control(std::string_view data, std::size_t at, std::size_t length) {
  auto lead = static_cast<unsigned char>(data[at]);
  if (length == 1) return lead < 0x20 || lead == 0x7F;
  return length == 2 && lead == 0xC2 && static_cast<unsigned char>(data[at + 1]) <= 0x9F;
}

}  // namespace

bool valid_utf8(std::string_view data) {
  for (std::size_t at = 0; at < data.size();) {
    std::size_t length = utf8_length(data, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string visible(std::string_view data) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size());
  for (std::size_t at = 0; at < data.size();) {
    std::size_t length = utf8_length(data, at);
    if (length != 0 && !is_control(data, at, length)) {
      out.append(data.substr(at, length));
      at += length;
      continue;
    }
    // A control character is shown byte by byte; a byte that is no part of
    // valid UTF-8 is shown alone.
    for (std::size_t end = at + (length == 0 ? 1 : length); at < end; ++at) {
      auto c = static_cast<unsigned char>(data[at]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace kelpie
