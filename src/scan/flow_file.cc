/*
 * Opens a flow file and hands out its text in blocks, folded where asked. open_flow_file turns
 * away what is gone, refused or unfit before it makes a reader; the reader then counts the bytes
 * itself, since a file may yield more than its status says.
 */
#include "scan/flow_file.h"

#include "scan/outbound.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelpie {

namespace {

// Written out by hand, so it has to change together with flow_file_bound.
const char bound_text[] = "64 MiB";
const char not_regular[] = "not a regular file";

// Where the last character of `text` begins when its bytes are not all
// there yet (a UTF-8 lead byte whose sequence runs past the end); else the
// size of `text`.
std::size_t whole_characters(std::string_view text) {
  // Three bytes back are enough, as a sequence has at most four. For "ab" and the bytes E2 82, the
  // second step back meets a lead byte of length 3, so 4 - 2 = 2 is returned and both bytes wait.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if (byte < 0x80) break;
    if (byte < 0xC0) continue;  // a continuation byte
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

}  // namespace

// Folding goes character by character, so a character is folded only once
// all its bytes are read; its bytes that are there wait for the next block.
long FlowFileReader::read(char* buffer, std::size_t size) {
  if (!fold_) return read_bounded(buffer, size);
  // A block may complete no character, and returning 0 then would pass for the end of the file, so
  // reading goes on until there is folded text.
  while (handed_ == folded_.size()) {
    folded_.clear();
    handed_ = 0;
    char block[16384];
    long count = read_bounded(block, sizeof block);
    if (count < 0) return -1;
    if (count == 0 && unfolded_.empty()) return 0;
    unfolded_.append(block, static_cast<std::size_t>(count));
    // At the end of the file nothing can complete a cut character any more: its bytes are folded
    // as they stand.
    std::size_t whole = count == 0 ? unfolded_.size() : whole_characters(unfolded_);
    folded_ = fold_case(std::string_view(unfolded_).substr(0, whole));
    unfolded_.erase(0, whole);
  }
  std::size_t count = std::min(size, folded_.size() - handed_);
  std::memcpy(buffer, folded_.data() + handed_, count);
  handed_ += count;
  return static_cast<long>(count);
}

long FlowFileReader::read_bounded(char* buffer, std::size_t size) {
  if (past_bound_) return -1;
  long count = file_->read(buffer, size);
  if (count > 0) {
    total_ += static_cast<std::uint64_t>(count);
    // A file of exactly the bound passes; the block that crosses it is withheld, and later reads
    // fail too.
    if (total_ > flow_file_bound) {
      past_bound_ = true;
      return -1;
    }
  }
  return count;
}

std::string FlowFileReader::failure() const {
  if (past_bound_) return std::string("it reads on past ") + bound_text + ", no flow file does";
  return !file_->error().ok() ? file_->error().text() : "read error";
}

FlowOpen open_flow_file(FileSystem& fs, DirHandle& dir, const std::string& name,
                        std::unique_ptr<FlowFileReader>& file, FileStatus& status,
                        std::string& why) {
  file.reset();
  FileSystem::OpenedFile opened;
  Status error = fs.open_checked_at(dir, name, opened);
  if (error.kind() == ErrorKind::not_found) return FlowOpen::gone;
  if (!error.ok()) {
    why = error.text();
    return FlowOpen::failed;
  }
  if (opened.withheld_from != 0) {
    why = withheld_entry(opened.withheld_from);
    return FlowOpen::refused;
  }
  // A missing reader counts as a failure only if the link is trusted; otherwise the next check
  // refuses it.
  if (!opened.reader && opened.link_trusted) {
    why = "it cannot be opened";
    return FlowOpen::failed;
  }
  if (!opened.link_trusted) {
    why = untrusted_link(opened.link_owner);
    return FlowOpen::refused;
  }
  if (!opened.status.regular) {
    why = opened.status.directory ? std::string("a directory, ") + not_regular : not_regular;
    return FlowOpen::failed;
  }
  if (opened.status.size > flow_file_bound) {
    why = std::string("larger than ") + bound_text + ", no flow file is";
    return FlowOpen::failed;
  }
  // Set only on success: after any other outcome `file` is null and `status` untouched.
  status = opened.status;
  file = std::make_unique<FlowFileReader>(std::move(opened.reader), fs.folds_case(), opened.link);
  return FlowOpen::opened;
}

std::string special_flow_file(const DirSearch& search, std::string& name) {
  for (const std::string& special : search.special_files()) {
    if (!wildcard_match(flow_file_pattern, special)) continue;
    name = special;
    return not_regular;
  }
  return std::string();
}

}  // namespace kelpie
