// An exact index of the names that the flow files are searched for: each
// flow file's text is scanned once for every name at once, and a question
// is then a look-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kelpie {

/// The names the run will ask about, and how many flow files hold each.
/// A name is held by a flow file exactly when `find_in_lines` would find it
/// there: inside a line, letters a to z folded, before any Ctrl-Z.
///
/// A scan costs time and memory in proportion to the file's bytes times
/// the number of distinct name lengths, whatever the names and the lines
/// hold: every window of each length is hashed in constant time (a rolling
/// hash whose base is drawn at random, so no input can be made to collide),
/// a name is compared byte by byte only until it is found once, each name
/// found is noted once, and a length whose names are all found is looked at
/// no more.
class NameIndex {
 public:
  NameIndex();

  /// Adds `name` (in any case) to the names to look for. Only before seal().
  void add(std::string_view name);

  /// Ends the adding and builds the look-up table.
  void seal();

  /// The id of the name `upper` (letters a to z upper-case), or -1 when it
  /// was never added or can never be found (it is empty).
  long id(std::string_view upper) const;

  /// Reads `source` to its end (or to a Ctrl-Z) and puts the ids of the
  /// names that occur in it into `ids`, sorted, each once. Returns false on a
  /// read error (`ids` is then empty).
  bool scan(ByteReader& source, std::vector<std::uint32_t>& ids);

  /// Adds `delta` (1 or -1) to the count of flow files holding each of `ids`.
  void count(const std::vector<std::uint32_t>& ids, int delta);

  /// True when at least one flow file holds the name `id`.
  bool held(long id) const { return id >= 0 && holders_[static_cast<std::size_t>(id)] > 0; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t id = 0;  // id + 1; 0 for a free slot
  };

  std::string_view name(std::uint32_t id) const;
  std::uint64_t hash_of(std::string_view text) const;
  std::size_t first_slot(std::uint64_t hash, std::size_t length) const;
  void scan_block(std::size_t end, std::vector<std::uint32_t>& ids);

  std::uint64_t base_;                  // the rolling hash's base, drawn at random
  std::string pool_;                    // every name, upper-cased, one after another
  std::vector<std::uint32_t> offsets_;  // where name i begins in pool_; one more at the end
  std::vector<Slot> table_;             // open addressing by hash and length
  std::vector<std::uint32_t> holders_;  // flow files holding each name
  std::vector<std::uint32_t> found_in_; // the scan that last found each name
  std::uint32_t scan_number_ = 0;
  std::vector<std::size_t> lengths_;    // the names' lengths, each once, ascending
  std::vector<std::uint64_t> powers_;   // base^length for each of lengths_
  std::vector<std::uint32_t> per_length_;  // the names of each of lengths_
  std::vector<std::uint32_t> unfound_;  // of those, the ones this scan has not found yet
  std::vector<std::uint32_t> active_;   // the lengths (indexes) with names still unfound
  std::vector<bool> openings_;          // the first two bytes of some name, as a 16-bit number
  std::string text_;                    // the flow text not yet scanned (FlowText)
  std::vector<std::uint64_t> prefix_;   // hash of text_'s first i bytes
  std::vector<std::uint16_t> runs_;     // bytes up to the line's end from each position of text_
};

}  // namespace kelpie
