// Fuzzes the exception reader: the file's patterns are expanded in two small
// inbound directories, and every name found is tested as the scan would.
#include <filesystem>

#include "config/exceptions.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpie;
  static const bool made = [] {
    for (const char* name : {"in1/a.pkt", "in1/B.ZIP", "in1/sub/c.tic", "in2/a.pkt", "in2/.hidden"}) {
      std::filesystem::create_directories(std::filesystem::path(fuzz::scratch() + name).parent_path());
      std::ofstream(fuzz::scratch() + name) << "x";
    }
    return true;
  }();
  (void)made;
  fuzz::FuzzRun f;
  f.run.settings.exception_path = fuzz::scratch() + "KELPIE.EXC";
  f.run.settings.inbound_dirs = {fuzz::scratch() + "in1/", fuzz::scratch() + "in2/"};
  fuzz::write_bytes(f.run.settings.exception_path, data, size);
  // The reader returns its errors; it never stops.
  f.run.exceptions = read_exceptions(f.run.fs, f.run.held_dirs, f.run.settings).table;
  for (const std::string& name : f.run.exceptions.last_names()) {
    (void)f.run.exceptions.declares_now(name);
  }
  return 0;
}
