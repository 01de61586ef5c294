// Text files read as white-space-separated words.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kelpie {

/// What `WordReader::next` found.
enum class WordResult {
  word,  ///< a word was read
  end,   ///< the file ended (also at a Ctrl-Z byte)
  error  ///< reading failed
};

/// Reads a file as words: runs of bytes other than space, tab, line feed,
/// vertical tab, form feed and carriage return. A Ctrl-Z byte (0x1A) ends the
/// file. Words are returned whole, whatever their length.
class WordReader {
 public:
  /// With `text_only`, the file must be text in ASCII or UTF-8: a UTF-8
  /// byte-order mark at its start is passed over, and a UTF-16 byte-order
  /// mark or a NUL byte makes `next` return `error` with `not_text` set.
  explicit WordReader(std::unique_ptr<ByteReader> source, bool text_only = false);

  /// Reads the next word into `word`. Returns `end` when the file has no
  /// further word, `error` when reading failed; `word` is then empty.
  WordResult next(std::string& word);

  /// As `next`, for a value that may be quoted: a word that begins with '"'
  /// runs to the next '"' on its line, blanks and tabs included, and on to
  /// the next separator. The word is returned as written, quotes and all;
  /// one whose quote is not closed on its line runs to the line's end.
  WordResult next_value(std::string& word);

  /// The line (counted from 1) on which the word last returned by `next`
  /// stands; lines end at line feeds.
  int line() const { return word_line_; }

  /// After `next` returned `error` for a file that is no such text: what it
  /// is instead ("the file is in UTF-16 ..."); empty for a read error.
  const std::string& not_text() const { return not_text_; }

 private:
  bool fill();
  bool peek(char& c);
  void check_text();

  std::unique_ptr<ByteReader> source_;
  char buffer_[16384];
  long length_ = 0;
  long position_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  int line_ = 1;       // the line of the next byte to read
  int word_line_ = 0;  // the line of the word last returned
  bool text_only_ = false;
  bool first_block_ = true;
  std::string not_text_;
};

}  // namespace kelpie
