// Opening a flow file: only a regular file of a size no flow file passes,
// and never through a symbolic link that someone with less power than the
// process made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dir_search.h"
#include "platform/platform.h"

namespace kelpie {

/// The most Kelpie reads of one flow file: 64 MiB. A flow file lists the
/// paths of files to send, a line each; the largest that mailers write hold
/// a few thousand lines, some hundred KiB. A file that is larger, or that
/// reads on past it (as files under /proc do whatever their size says), is
/// no flow file, and nothing that it names can be known.
inline constexpr std::uint64_t flow_file_bound = std::uint64_t{64} << 20;

/// A flow file open for reading. A read that takes it past flow_file_bound
/// fails. With `fold`, the text comes folded by fold_case, as the names
/// looked for in it are where the system ignores case. `through_link` tells
/// that the file was reached through a symbolic link.
class FlowFileReader : public ByteReader {
 public:
  explicit FlowFileReader(std::unique_ptr<ByteReader> file, bool fold = false,
                          bool through_link = false)
      : file_(std::move(file)), fold_(fold), through_link_(through_link) {}
  long read(char* buffer, std::size_t size) override;
  Status error() const override { return file_->error(); }
  /// Why the last failing read failed, for the stop's second line.
  std::string failure() const;
  /// The open file that this reads, to be held once it has been read; null
  /// when it was reached through a symbolic link, whose name may lead
  /// elsewhere without its directory changing.
  std::unique_ptr<ByteReader>* file_to_hold() { return through_link_ ? nullptr : &file_; }

 private:
  long read_bounded(char* buffer, std::size_t size);

  std::unique_ptr<ByteReader> file_;
  std::uint64_t total_ = 0;
  bool past_bound_ = false;
  const bool fold_;
  const bool through_link_;
  std::string unfolded_;  // the bytes of a character not yet read whole
  std::string folded_;    // folded text not yet handed out
  std::size_t handed_ = 0;  // of folded_
};

/// How opening a flow file ended.
enum class FlowOpen {
  opened,  ///< `file` and `status` are set
  gone,    ///< it no longer exists (sent and deleted): it queues nothing
  failed,  ///< it is there but cannot be read as a flow file: `why` tells why
  refused  ///< a symbolic link the run does not follow (see open_checked_at): `why` tells whose
};

/// Opens the flow file `name` in the open outbound directory `dir`: it must
/// open, be a regular file no larger than flow_file_bound, and, where its
/// name is a symbolic link, be reached through a link that root or the
/// process's user owns. `status` is the status of the file opened.
FlowOpen open_flow_file(FileSystem& fs, DirHandle& dir, const std::string& name,
                        std::unique_ptr<FlowFileReader>& file, FileStatus& status,
                        std::string& why);

/// The flow-file pattern: any name, a dot, and an extension of three
/// characters whose last two are LO.
inline constexpr std::string_view flow_file_pattern = "*.?lo";

/// Why a name of the listing `search` that looks like a flow file but leads
/// to no ordinary file (a device, a FIFO, a socket) cannot be read: empty
/// when there is none, else `name` is set to it. The mailer would read it as
/// a flow file; what it holds cannot be known.
std::string special_flow_file(const DirSearch& search, std::string& name);

}  // namespace kelpie
