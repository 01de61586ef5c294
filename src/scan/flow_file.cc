#include "scan/flow_file.h"

#include <utility>

namespace kelpie {

namespace {

const char bound_text[] = "64 MiB";
const char not_regular[] = "not a regular file";

}  // namespace

long FlowFileReader::read(char* buffer, std::size_t size) {
  if (past_bound_) return -1;
  long count = file_->read(buffer, size);
  if (count > 0) {
    total_ += static_cast<std::uint64_t>(count);
    if (total_ > flow_file_bound) {
      past_bound_ = true;
      return -1;
    }
  }
  return count;
}

std::string FlowFileReader::failure() const {
  if (past_bound_) return std::string("it reads on past ") + bound_text + ", no flow file does";
  return file_->error() != 0 ? error_text(file_->error()) : "read error";
}

FlowOpen open_flow_file(FileSystem& fs, DirHandle& dir, const std::string& name,
                        std::unique_ptr<FlowFileReader>& file, FileStatus& status,
                        std::string& why) {
  file.reset();
  FileSystem::OpenedFile opened;
  int error = fs.open_checked_at(dir, name, opened);
  if (error_kind(error) == ErrorKind::not_found) return FlowOpen::gone;
  if (error != 0) {
    why = error_text(error);
    return FlowOpen::failed;
  }
  if (!opened.reader && opened.link_trusted) {
    why = "it cannot be opened";
    return FlowOpen::failed;
  }
  if (!opened.link_trusted) {
    why = "a symbolic link owned by user " + std::to_string(opened.link_owner) +
          ", neither root nor the user Kelpie runs as";
    return FlowOpen::failed;
  }
  if (!opened.status.regular) {
    why = opened.status.directory ? std::string("a directory, ") + not_regular : not_regular;
    return FlowOpen::failed;
  }
  if (opened.status.size > flow_file_bound) {
    why = std::string("larger than ") + bound_text + ", no flow file is";
    return FlowOpen::failed;
  }
  status = opened.status;
  file = std::make_unique<FlowFileReader>(std::move(opened.reader));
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
