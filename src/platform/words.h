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
  explicit WordReader(std::unique_ptr<ByteReader> source);

  /// Reads the next word into `word`. Returns `end` when the file has no
  /// further word, `error` when reading failed; `word` is then empty.
  WordResult next(std::string& word);

  /// As above, with `word` viewing the reader's own storage; the view is
  /// valid until the next call.
  WordResult next(std::string_view& word);

 private:
  bool fill();

  std::unique_ptr<ByteReader> source_;
  char buffer_[16384];
  long length_ = 0;
  long position_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::string spanning_;  // a word that runs across two blocks
};

}  // namespace kelpie
