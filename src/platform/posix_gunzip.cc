// gzip files read back on POSIX, through zlib.
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace kelpie {

namespace {

// The code of compressed data that is no gzip file, is cut short or fails
// its check: the system's "Bad message" fits it best, and no call that
// reads a regular file gives it.
constexpr int damaged_code = EBADMSG;

class GunzipReader : public ByteReader {
 public:
  explicit GunzipReader(std::unique_ptr<ByteReader> compressed) : in_(std::move(compressed)) {
    std::memset(&stream_, 0, sizeof stream_);
    // 16 + MAX_WBITS: a gzip header and trailer (with its CRC and length),
    // nothing else.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) error_ = Status::of(ENOMEM);
    ready_ = error_.ok();
  }
  ~GunzipReader() override {
    if (ready_) inflateEnd(&stream_);
  }
  GunzipReader(const GunzipReader&) = delete;
  GunzipReader& operator=(const GunzipReader&) = delete;

  long read(char* buffer, std::size_t size) override {
    if (!error_.ok()) return -1;
    if (size == 0) return 0;
    if (size > max_out) size = max_out;
    stream_.next_out = reinterpret_cast<Bytef*>(buffer);
    stream_.avail_out = static_cast<uInt>(size);
    // Every pass reads input, or inflates some, or ends: the file is finite.
    while (stream_.avail_out == size) {
      if (stream_.avail_in == 0 && !input_ended_) {
        long got = in_->read(input_, sizeof input_);
        if (got < 0) return fail(!in_->error().ok() ? in_->error() : Status::of(EIO));
        if (got == 0) {
          input_ended_ = true;
        } else {
          stream_.next_in = reinterpret_cast<Bytef*>(input_);
          stream_.avail_in = static_cast<uInt>(got);
        }
      }
      if (between_members_) {
        if (stream_.avail_in == 0) {
          // The end of the file: clean only right after a whole member.
          if (!input_ended_) continue;
          return members_ > 0 ? 0 : fail(Status::of(damaged_code));
        }
        // Another member follows, as gzip writes for files put together.
        if (members_ > 0 && inflateReset(&stream_) != Z_OK) return fail(Status::of(damaged_code));
        between_members_ = false;
      }
      int code = inflate(&stream_, Z_NO_FLUSH);
      if (code == Z_STREAM_END) {
        ++members_;
        between_members_ = true;
      } else if (code == Z_MEM_ERROR) {
        return fail(Status::of(ENOMEM));
      } else if (code == Z_BUF_ERROR) {
        // No progress: more input is needed, and a file that has none left
        // was cut short.
        if (input_ended_) return fail(Status::of(damaged_code));
      } else if (code != Z_OK) {
        return fail(Status::of(damaged_code));
      }
    }
    return static_cast<long>(size - stream_.avail_out);
  }

  Status error() const override { return error_; }

 private:
  static constexpr std::size_t max_out = std::size_t{1} << 30;
  long fail(Status status) {
    error_ = status;
    return -1;
  }
  std::unique_ptr<ByteReader> in_;
  z_stream stream_;
  bool ready_ = false;
  char input_[65536];
  bool input_ended_ = false;
  bool between_members_ = true;  // no member begun yet, or the last one ended
  long members_ = 0;
  Status error_;
};

}  // namespace

std::unique_ptr<ByteReader> make_gunzip_reader(std::unique_ptr<ByteReader> compressed) {
  return std::make_unique<GunzipReader>(std::move(compressed));
}

bool is_damaged_compressed(Status status) { return status.code() == damaged_code; }

}  // namespace kelpie
