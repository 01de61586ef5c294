/*
 * Writes the fields of a flat JSON record and parses such a record back. The put functions append
 * fields to a string, while parse_record empties the map and lets a RecordReader go over the line
 * once, from left to right. Its helpers share the cursor at_, and the first one that fails ends
 * the parse.
 */
#include "run/json_lines.h"

#include <cctype>

#include "platform/utf16.h"
#include "witness/visible.h"

namespace kelpie {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// The comma depends on `out` being empty, so `out` must hold fields alone: an opening brace
// already in it would be followed by a comma. The key is written unescaped.
void put_key(std::string& out, std::string_view key) {
  if (!out.empty()) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

void put_text(std::string& out, std::string_view key, std::string_view value) {
  if (!valid_utf8(value)) {
    put_key(out, std::string(key) + "_hex");
    out += '"';
    // Two digits a byte, high half first: the bytes 61 FF under the key "name" give
    // "name_hex":"61ff".
    for (char c : value) {
      auto byte = static_cast<unsigned char>(c);
      out += hex_digits[byte >> 4];
      out += hex_digits[byte & 0x0F];
    }
    out += '"';
    return;
  }
  put_key(out, key);
  out += '"';
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += hex_digits[byte >> 4];
      out += hex_digits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  out += '"';
}

void put_number(std::string& out, std::string_view key, std::int64_t value) {
  put_key(out, key);
  out += std::to_string(value);
}

namespace {

// Reads the records' JSON: flat objects whose values are strings, integers
// or literals; anything else is no record.
class RecordReader {
 public:
  explicit RecordReader(std::string_view line) : line_(line) {}

  // True only when the object closes and nothing but space follows it. After a failure, `fields`
  // still holds what was read before it.
  bool object(JournalFields& fields) {
    skip_space();
    if (!take('{')) return false;
    skip_space();
    if (take('}')) return at_end();
    for (;;) {
      std::string key, value;
      skip_space();
      if (!string(key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (!this->value(value)) return false;
      // A key that is just "_hex" is kept as it stands, since cutting it would leave no name.
      if (key.size() > 4 && key.ends_with("_hex")) {
        if (!from_hex(value)) return false;
        key.resize(key.size() - 4);
      }
      // A repeated key overwrites the earlier value.
      fields[key] = std::move(value);
      skip_space();
      if (take('}')) return at_end();
      if (!take(',')) return false;
    }
  }

 private:
  bool at_end() {
    skip_space();
    return at_ == line_.size();
  }
  void skip_space() {
    while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t' || line_[at_] == '\r')) ++at_;
  }
  bool take(char c) {
    if (at_ >= line_.size() || line_[at_] != c) return false;
    ++at_;
    return true;
  }
  // A bare value is a run of letters, digits and '-', not checked further. In 1.5 it ends at the
  // dot, where object() then finds neither ',' nor '}' and fails.
  bool value(std::string& out) {
    if (at_ < line_.size() && line_[at_] == '"') return string(out);
    std::size_t start = at_;
    while (at_ < line_.size() && (std::isalnum(static_cast<unsigned char>(line_[at_])) || line_[at_] == '-')) ++at_;
    out = std::string(line_.substr(start, at_ - start));
    return !out.empty();
  }
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static bool from_hex(std::string& text) {
    if (text.size() % 2 != 0) return false;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
      int high = hex_value(text[i]), low = hex_value(text[i + 1]);
      if (high < 0 || low < 0) return false;
      bytes += static_cast<char>(high * 16 + low);
    }
    text = std::move(bytes);
    return true;
  }
  bool code_unit(unsigned& unit) {
    if (at_ + 4 > line_.size()) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_value(line_[at_++]);
      if (digit < 0) return false;
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return true;
  }
  bool escape(std::string& out) {
    if (at_ >= line_.size()) return false;
    char c = line_[at_++];
    switch (c) {
      case '"':
      case '\\':
      case '/': out += c; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    unsigned unit;
    if (!code_unit(unit)) return false;
    // The second half of a surrogate pair cannot come first.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low;
      if (!take('\\') || !take('u') || !code_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(unit, out);
    return true;
  }
  // Appends to `out`, so the caller passes an empty string. A line that ends before the closing
  // quote fails.
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (at_ < line_.size()) {
      char c = line_[at_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else {
        out += c;
      }
    }
    return false;
  }

  std::string_view line_;
  std::size_t at_ = 0;
};

}  // namespace

bool parse_record(std::string_view line, JournalFields& fields) {
  fields.clear();
  return RecordReader(line).object(fields);
}

}  // namespace kelpie
