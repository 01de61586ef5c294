#include "platform/words.h"

namespace kelpie {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr char ctrl_z = 0x1A;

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

WordResult WordReader::next(std::string& word) {
  word.clear();
  for (;;) {
    if (position_ >= length_ && !fill()) break;
    // Take the run of word bytes in the buffer at once.
    long start = position_;
    while (position_ < length_ && !is_space(buffer_[position_]) && buffer_[position_] != ctrl_z) {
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
