#include "platform/words.h"

#include <array>

#include "platform/names.h"

namespace kelpie {

namespace {

constexpr char ctrl_z = 0x1A;

// Bytes that end a word: the separators, and Ctrl-Z, which ends the file.
constexpr std::array<bool, 256> word_enders = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = true;
  table[static_cast<unsigned char>(ctrl_z)] = true;
  return table;
}();

bool ends_word(char c) { return word_enders[static_cast<unsigned char>(c)]; }

}  // namespace

WordReader::WordReader(std::unique_ptr<ByteReader> source, bool text_only)
    : source_(std::move(source)), text_only_(text_only) {}

// A file saved as UTF-16 reads as words with a NUL between every letter: no
// keyword or pattern in it would ever match, and the file would silently say
// nothing. It is told as what it is instead. A UTF-8 byte-order mark would
// glue itself to the first word; it is passed over.
void WordReader::check_text() {
  std::string_view block(buffer_, static_cast<std::size_t>(length_));
  if (first_block_) {
    first_block_ = false;
    if (block.starts_with("\xEF\xBB\xBF")) position_ = 3;
    if (block.starts_with("\xFF\xFE") || block.starts_with("\xFE\xFF")) {
      bool little = block[0] == '\xFF';
      not_text_ = std::string("the file is in UTF-16 (") + (little ? "little" : "big") +
                  "-endian, byte-order mark " + (little ? "FF FE" : "FE FF") +
                  "); save it as UTF-8 or plain ASCII";
      return;
    }
    // UTF-16 without a mark: text that begins with a letter has a NUL in
    // its first two bytes. A NUL further on is a byte of some word, and the
    // reader of that word tells whether it may hold one.
    std::string_view text = block.substr(0, block.find(ctrl_z)).substr(0, 2);
    if (text.find('\0') != std::string_view::npos) {
      not_text_ = "the file holds NUL bytes, as UTF-16 text does; save it as UTF-8 or plain ASCII";
    }
  }
}

bool WordReader::fill() {
  if (ended_ || failed_) return false;
  long count = source_->read(buffer_, sizeof buffer_);
  if (count < 0) {
    failed_ = true;
    return false;
  }
  if (count == 0) {
    ended_ = true;
    return false;
  }
  length_ = count;
  position_ = 0;
  if (text_only_) check_text();
  if (!not_text_.empty()) {
    failed_ = true;
    length_ = 0;
    return false;
  }
  return true;
}

WordResult WordReader::next(std::string& word) {
  word.clear();
  for (;;) {
    if (position_ >= length_ && !fill()) break;
    // Take the run of word bytes in the buffer at once.
    long start = position_;
    while (position_ < length_ && !ends_word(buffer_[position_])) {
      ++position_;
    }
    word.append(buffer_ + start, static_cast<std::size_t>(position_ - start));
    if (position_ >= length_) continue;  // the word may go on in the next block
    if (buffer_[position_] == ctrl_z) {
      ended_ = true;
      length_ = position_ = 0;
      break;
    }
    // A separator; a word never spans a line feed, so the word in hand
    // stands on the line counted so far.
    if (!word.empty()) word_line_ = line_;
    if (buffer_[position_++] == '\n') ++line_;
    if (!word.empty()) return WordResult::word;
  }
  word_line_ = line_;
  if (failed_) {
    word.clear();
    return WordResult::error;
  }
  return word.empty() ? WordResult::end : WordResult::word;
}

bool WordReader::peek(char& c) {
  if (position_ >= length_ && !fill()) return false;
  c = buffer_[position_];
  return true;
}

WordResult WordReader::next_value(std::string& word) {
  word.clear();
  char c = 0;
  // The separators before the word; its first byte tells which kind it is.
  while (peek(c) && c != ctrl_z && ends_word(c)) {
    ++position_;
    if (c == '\n') ++line_;
  }
  if (c != '"' || position_ >= length_) return next(word);
  word_line_ = line_;
  bool closed = false;
  word += c;
  ++position_;
  while (!closed && peek(c) && c != '\n' && c != ctrl_z) {
    word += c;
    ++position_;
    closed = c == '"';
  }
  if (!closed && word.back() == '\r') word.pop_back();  // a CR LF line end
  // Bytes glued to the closing quote belong to the word.
  while (closed && peek(c) && !ends_word(c)) {
    word += c;
    ++position_;
  }
  if (failed_) {
    word.clear();
    return WordResult::error;
  }
  return WordResult::word;
}

}  // namespace kelpie
