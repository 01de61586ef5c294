#include "scan/name_index.h"

#include <algorithm>

#include "platform/names.h"

namespace kelpie {

namespace {

constexpr char ctrl_z = 0x1A;

// Bytes that end a word, and Ctrl-Z, which ends the text: a name holding
// one can never lie inside a word.
bool ends_word(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ctrl_z;
}

std::uint64_t hash_of(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Runs longer than this are counted as this long: no name is longer.
constexpr std::uint16_t run_cap = 65535;

// The first two bytes of `text` (at least two long) as one number.
std::size_t opening(std::string_view text) {
  return static_cast<std::size_t>(static_cast<unsigned char>(text[0])) << 8 |
         static_cast<unsigned char>(text[1]);
}

}  // namespace

void NameIndex::add(std::string_view name) {
  if (offsets_.empty()) offsets_.push_back(0);
  std::size_t start = pool_.size();
  pool_.append(name);
  for (std::size_t i = start; i < pool_.size(); ++i) pool_[i] = fold_letter(pool_[i]);
  offsets_.push_back(static_cast<std::uint32_t>(pool_.size()));
}

std::string_view NameIndex::name(std::uint32_t id) const {
  return std::string_view(pool_).substr(offsets_[id], offsets_[id + 1] - offsets_[id]);
}

std::size_t NameIndex::slot_of(std::string_view upper) const {
  std::size_t mask = table_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(hash_of(upper)) & mask;
  while (table_[slot] != 0 && name(table_[slot] - 1) != upper) slot = (slot + 1) & mask;
  return slot;
}

void NameIndex::seal() {
  if (offsets_.empty()) offsets_.push_back(0);
  std::size_t count = offsets_.size() - 1;
  std::size_t size = 16;
  while (size < count * 2) size *= 2;
  table_.assign(size, 0);
  openings_.assign(65536, false);
  for (std::uint32_t id = 0; id < count; ++id) {
    std::string_view upper = name(id);
    // A name that can never be found, or one too long to count its run,
    // stays out of the table; asking for it gives -1 and the caller
    // searches the files instead.
    if (upper.empty() || upper.size() >= run_cap) continue;
    std::size_t slot = slot_of(upper);
    if (table_[slot] == 0) table_[slot] = id + 1;
    lengths_.push_back(upper.size());
    if (upper.size() >= 2) openings_[opening(upper)] = true;
  }
  std::sort(lengths_.begin(), lengths_.end());
  lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
  holders_.assign(count, 0);
}

long NameIndex::id(std::string_view upper) const {
  if (table_.empty() || upper.empty() || upper.size() >= run_cap) return -1;
  std::uint32_t entry = table_[slot_of(upper)];
  return entry == 0 ? -1 : static_cast<long>(entry - 1);
}

void NameIndex::count(const std::vector<std::uint32_t>& ids, int delta) {
  for (std::uint32_t id : ids) holders_[id] = static_cast<std::uint32_t>(holders_[id] + delta);
}

// Looks up every window of text_ that starts before `end` and lies inside
// a word. Windows starting at `end` or later wait for more text, unless
// `end` is the text's size.
void NameIndex::scan_block(std::size_t end, std::vector<std::uint32_t>& ids) {
  runs_.resize(text_.size() + 1);
  runs_[text_.size()] = 0;
  for (std::size_t i = text_.size(); i-- > 0;) {
    runs_[i] = ends_word(text_[i]) ? 0 : static_cast<std::uint16_t>(std::min<unsigned>(runs_[i + 1] + 1u, run_cap));
  }
  std::string_view text(text_);
  // A window can hold a name of two bytes or more only where some name
  // begins with its first two bytes; most positions are passed over here.
  const bool short_names = !lengths_.empty() && lengths_.front() < 2;
  for (std::size_t i = 0; i < end; ++i) {
    if (runs_[i] == 0) continue;
    if (!short_names && (runs_[i] < 2 || !openings_[opening(text.substr(i, 2))])) continue;
    for (std::size_t length : lengths_) {
      if (length > runs_[i]) break;
      std::uint32_t entry = table_[slot_of(text.substr(i, length))];
      if (entry != 0) ids.push_back(entry - 1);
    }
  }
}

bool NameIndex::scan(ByteReader& source, std::vector<std::uint32_t>& ids) {
  ids.clear();
  text_.clear();
  const std::size_t longest = lengths_.empty() ? 0 : lengths_.back();
  bool ended = false;  // a Ctrl-Z was read: the rest of the file is not text
  char block[16384];
  for (;;) {
    long count = source.read(block, sizeof block);
    if (count < 0) {
      ids.clear();
      return false;
    }
    if (count == 0) break;
    std::string_view data(block, static_cast<std::size_t>(count));
    std::size_t stop = data.find(ctrl_z);
    if (stop != std::string_view::npos) {
      data = data.substr(0, stop);
      ended = true;
    }
    if (longest == 0) {
      if (ended) break;
      continue;
    }
    std::size_t start = text_.size();
    text_.append(data);
    for (std::size_t i = start; i < text_.size(); ++i) text_[i] = fold_letter(text_[i]);
    if (ended) break;
    // Windows that may run on into the next block are looked up then.
    if (text_.size() < longest) continue;
    std::size_t ready = text_.size() - longest + 1;
    scan_block(ready, ids);
    text_.erase(0, ready);
  }
  if (longest != 0) scan_block(text_.size(), ids);
  text_.clear();
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return true;
}

}  // namespace kelpie
