#include "platform/words.h"

#include <array>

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

WordReader::WordReader(std::unique_ptr<ByteReader> source) : source_(std::move(source)) {}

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
  return true;
}

WordResult WordReader::next(std::string_view& word) {
  // Skip separators; a word that lies whole in the buffer is returned in
  // place, without a copy.
  for (;;) {
    if (position_ >= length_ && !fill()) break;
    if (buffer_[position_] == ctrl_z) {
      ended_ = true;
      length_ = position_ = 0;
      break;
    }
    if (!ends_word(buffer_[position_])) break;
    ++position_;
  }
  if (position_ < length_) {
    long start = position_;
    while (position_ < length_ && !ends_word(buffer_[position_])) ++position_;
    if (position_ < length_) {
      word = std::string_view(buffer_ + start, static_cast<std::size_t>(position_ - start));
      if (buffer_[position_] != ctrl_z) ++position_;
      return WordResult::word;
    }
    position_ = start;  // the word goes on in the next block
  }
  WordResult result = next(spanning_);
  word = spanning_;
  return result;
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
    ++position_;  // a separator
    if (!word.empty()) return WordResult::word;
  }
  if (failed_) {
    word.clear();
    return WordResult::error;
  }
  return word.empty() ? WordResult::end : WordResult::word;
}

}  // namespace kelpie
