#include "scan/name_index.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "platform/names.h"
#include "scan/flow_text.h"

namespace kelpie {

namespace {

// Hashes are polynomials in the base, modulo the prime 2^61 - 1.
constexpr std::uint64_t modulus = (std::uint64_t{1} << 61) - 1;

std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b) {
  __extension__ using wide = unsigned __int128;
  wide product = static_cast<wide>(a) * b;
  std::uint64_t sum = static_cast<std::uint64_t>(product & modulus) +
                      static_cast<std::uint64_t>(product >> 61);
  return sum >= modulus ? sum - modulus : sum;
}

std::uint64_t add_byte(std::uint64_t hash, std::uint64_t base, char c) {
  std::uint64_t next = mul_mod(hash, base) + static_cast<unsigned char>(c) + 1;
  return next >= modulus ? next - modulus : next;
}

// Drawn for every index, so that nobody who writes names or flow files can
// know which texts share a hash.
std::uint64_t random_base() {
  std::uint64_t seed = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  try {
    std::random_device device;
    seed ^= static_cast<std::uint64_t>(device()) << 32 ^ device();
  } catch (...) {
    // The clock alone, where the system gives no random numbers.
  }
  std::mt19937_64 mix(seed);
  return 256 + mix() % (modulus - 512);
}

// Lines longer than this are counted as this long: no name is longer.
constexpr std::uint16_t run_cap = 65535;

// The first two bytes of `text` (at least two long) as one number.
std::size_t opening(const char* text) {
  return static_cast<std::size_t>(static_cast<unsigned char>(text[0])) << 8 |
         static_cast<unsigned char>(text[1]);
}

}  // namespace

NameIndex::NameIndex() : base_(random_base()) {}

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

std::uint64_t NameIndex::hash_of(std::string_view text) const {
  std::uint64_t hash = 0;
  for (char c : text) hash = add_byte(hash, base_, c);
  return hash;
}

std::size_t NameIndex::first_slot(std::uint64_t hash, std::size_t length) const {
  std::uint64_t key = (hash ^ (length * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
  return static_cast<std::size_t>(key >> 20) & (table_.size() - 1);
}

void NameIndex::seal() {
  if (offsets_.empty()) offsets_.push_back(0);
  std::size_t count = offsets_.size() - 1;
  std::size_t size = 16;
  while (size < count * 2) size *= 2;
  table_.assign(size, Slot{});
  openings_.assign(65536, false);
  for (std::uint32_t id = 0; id < count; ++id) {
    std::string_view upper = name(id);
    // A name that can never be found, or one too long to count its line,
    // stays out of the table; asking for it gives -1 and the caller
    // searches the files instead.
    if (upper.empty() || upper.size() >= run_cap) continue;
    if (this->id(upper) >= 0) continue;  // the same name again
    std::uint64_t hash = hash_of(upper);
    std::size_t slot = first_slot(hash, upper.size());
    while (table_[slot].id != 0) slot = (slot + 1) & (table_.size() - 1);
    table_[slot] = Slot{hash, id + 1};
    lengths_.push_back(upper.size());
    if (upper.size() >= 2) openings_[opening(upper.data())] = true;
  }
  std::vector<std::size_t> every_length = lengths_;
  std::sort(lengths_.begin(), lengths_.end());
  lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
  per_length_.assign(lengths_.size(), 0);
  for (std::size_t length : every_length) {
    ++per_length_[static_cast<std::size_t>(std::lower_bound(lengths_.begin(), lengths_.end(), length) -
                                           lengths_.begin())];
  }
  for (std::size_t length : lengths_) {
    std::uint64_t power = 1;
    for (std::size_t i = 0; i < length; ++i) power = mul_mod(power, base_);
    powers_.push_back(power);
  }
  holders_.assign(count, 0);
  found_in_.assign(count, 0);
}

long NameIndex::id(std::string_view upper) const {
  if (table_.empty() || upper.empty() || upper.size() >= run_cap) return -1;
  std::uint64_t hash = hash_of(upper);
  for (std::size_t slot = first_slot(hash, upper.size()); table_[slot].id != 0;
       slot = (slot + 1) & (table_.size() - 1)) {
    std::uint32_t id = table_[slot].id - 1;
    if (table_[slot].hash == hash && name(id) == upper) return static_cast<long>(id);
  }
  return -1;
}

void NameIndex::count(const std::vector<std::uint32_t>& ids, int delta) {
  for (std::uint32_t id : ids) holders_[id] = static_cast<std::uint32_t>(holders_[id] + delta);
}

// Looks up every window of text_ that starts before `end` and lies inside
// a line. Windows starting at `end` or later wait for more text, unless
// `end` is the text's size.
void NameIndex::scan_block(std::size_t end, std::vector<std::uint32_t>& ids) {
  const std::size_t size = text_.size();
  runs_.resize(size + 1);
  runs_[size] = 0;
  for (std::size_t i = size; i-- > 0;) {
    runs_[i] = text_[i] == '\n' ? 0
                                : static_cast<std::uint16_t>(std::min<unsigned>(runs_[i + 1] + 1u, run_cap));
  }
  prefix_.resize(size + 1);
  prefix_[0] = 0;
  for (std::size_t i = 0; i < size; ++i) prefix_[i + 1] = add_byte(prefix_[i], base_, text_[i]);
  const char* text = text_.data();
  const std::size_t mask = table_.size() - 1;
  // A window can hold a name of two bytes or more only where some name
  // begins with its first two bytes; most positions are passed over here.
  const bool short_names = !lengths_.empty() && lengths_.front() < 2;
  bool all_found = false;  // a length lost its last unfound name
  for (std::size_t i = 0; i < end && !active_.empty(); ++i) {
    std::size_t run = runs_[i];
    if (run == 0) continue;
    if (!short_names && (run < 2 || !openings_[opening(text + i)])) continue;
    for (std::uint32_t k : active_) {
      std::size_t length = lengths_[k];
      if (length > run) break;
      std::uint64_t shifted = mul_mod(prefix_[i], powers_[k]);
      std::uint64_t hash = prefix_[i + length] + modulus - shifted;
      if (hash >= modulus) hash -= modulus;
      for (std::size_t slot = first_slot(hash, length); table_[slot].id != 0;
           slot = (slot + 1) & mask) {
        if (table_[slot].hash != hash) continue;
        std::uint32_t id = table_[slot].id - 1;
        // Found once already in this file: no comparison, no second entry.
        if (found_in_[id] == scan_number_) continue;
        std::string_view candidate = name(id);
        if (candidate.size() != length || candidate.compare(0, length, text + i, length) != 0) {
          continue;
        }
        found_in_[id] = scan_number_;
        ids.push_back(id);
        if (--unfound_[k] == 0) all_found = true;
      }
    }
    if (all_found) {
      active_.erase(std::remove_if(active_.begin(), active_.end(),
                                   [&](std::uint32_t k) { return unfound_[k] == 0; }),
                    active_.end());
      all_found = false;
    }
  }
}

bool NameIndex::scan(ByteReader& source, std::vector<std::uint32_t>& ids) {
  ids.clear();
  text_.clear();
  ++scan_number_;
  unfound_ = per_length_;
  active_.clear();
  for (std::uint32_t k = 0; k < lengths_.size(); ++k) active_.push_back(k);
  const std::size_t longest = lengths_.empty() ? 0 : lengths_.back();
  FlowText flow;
  char block[16384];
  for (;;) {
    long count = source.read(block, sizeof block);
    if (count < 0) {
      ids.clear();
      return false;
    }
    if (count == 0) break;
    bool more = flow.feed(std::string_view(block, static_cast<std::size_t>(count)), text_);
    if (longest == 0) text_.clear();  // nothing to look for: read to the end only
    if (!more) break;
    // Windows that may run on into the next block are looked up then.
    if (text_.size() < longest) continue;
    std::size_t ready = text_.size() - longest + 1;
    scan_block(ready, ids);
    text_.erase(0, ready);
  }
  flow.finish(text_);
  if (longest != 0) scan_block(text_.size(), ids);
  text_.clear();
  std::sort(ids.begin(), ids.end());
  return true;
}

}  // namespace kelpie
