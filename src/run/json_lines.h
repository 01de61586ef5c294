// The journal's records as JSON Lines: one flat object a line, its values
// strings, integers and literals. Every text is a JSON string when it is
// valid UTF-8; a name or path that is not is written as the field's name
// with "_hex" after it and the bytes in lower-case hexadecimal, so that
// every name reads back byte for byte. The run writes these records and
// --undo reads them back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kelpie {

/// Appends `"key":VALUE` (with a leading ',' unless `out` is empty) as the
/// format writes a text: a JSON string, or "key_hex" when `value` is not
/// valid UTF-8.
void put_text(std::string& out, std::string_view key, std::string_view value);
/// Appends `"key":NUMBER`.
void put_number(std::string& out, std::string_view key, std::int64_t value);

/// One record read back: every field's value as text (a string decoded, a
/// "_hex" field decoded under its name without "_hex", a number or a
/// literal as written).
using JournalFields = std::map<std::string, std::string>;

/// Reads one line of the journal. Returns false when it is no flat JSON
/// object of strings, numbers and literals (a line cut short by a crash).
bool parse_record(std::string_view line, JournalFields& fields);

}  // namespace kelpie
