#include "scan/flow_text.h"

#include "platform/names.h"

namespace kelpie {

namespace {

// A mailer reads a flow file up to its first Ctrl-Z.
constexpr char ctrl_z = 0x1A;

}  // namespace

bool FlowText::feed(std::string_view data, std::string& out) {
  if (ended_) return false;
  std::size_t stop = data.find(ctrl_z);
  if (stop != std::string_view::npos) {
    data = data.substr(0, stop);
    ended_ = true;
  }
  out.reserve(out.size() + data.size() + 1);
  for (char c : data) {
    if (held_cr_ && c != '\n') out.push_back('\r');
    held_cr_ = c == '\r';
    if (!held_cr_) out.push_back(fold_letter(c));
  }
  return !ended_;
}

void FlowText::finish(std::string& out) {
  if (held_cr_) out.push_back('\r');
  held_cr_ = false;
}

FindResult find_in_lines(ByteReader& source, std::string_view upper) {
  // A name without a line feed lies inside a line exactly when it occurs in
  // the text at all, so the text is searched as a whole, block by block. The
  // last bytes of the text so far are kept to find a match that spans two
  // blocks.
  const bool can_match = !upper.empty() && upper.find('\n') == std::string_view::npos;
  const std::size_t overlap = upper.empty() ? 0 : upper.size() - 1;
  bool found = false;
  FlowText flow;
  std::string text;  // the last `overlap` bytes of the text before, then the block's
  char block[16384];
  for (;;) {
    long count = source.read(block, sizeof block);
    if (count < 0) return FindResult::error;
    if (count == 0) break;
    bool more = flow.feed(std::string_view(block, static_cast<std::size_t>(count)), text);
    found = found || (can_match && text.find(upper) != std::string::npos);
    if (text.size() > overlap) text.erase(0, text.size() - overlap);
    if (!more) break;
  }
  if (can_match && !found) {
    flow.finish(text);
    found = text.find(upper) != std::string::npos;
  }
  return found ? FindResult::found : FindResult::not_found;
}

}  // namespace kelpie
