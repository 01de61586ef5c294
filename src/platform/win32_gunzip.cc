// gzip files on Windows: not read. Nothing there rotates Kelpie's journal
// into compressed files, and a compressed journal that cannot be read stops
// the undo that meets it, as any journal that cannot be read does.
#include <windows.h>

#include "platform/platform.h"

namespace kelpie {

namespace {

class UnreadCompressed : public ByteReader {
 public:
  long read(char*, std::size_t) override { return -1; }
  Status error() const override { return Status::of(ERROR_NOT_SUPPORTED); }
};

}  // namespace

std::unique_ptr<ByteReader> make_gunzip_reader(std::unique_ptr<ByteReader>) {
  return std::make_unique<UnreadCompressed>();
}

bool is_damaged_compressed(Status) { return false; }

}  // namespace kelpie
