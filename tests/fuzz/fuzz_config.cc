// Fuzzes the configuration reader with the file as its only input.
#include "config/config_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpie;
  fuzz::FuzzRun f;
  f.run.settings.config_path = fuzz::scratch() + "KELPIE.CFG";
  fuzz::write_bytes(f.run.settings.config_path, data, size);
  // The reader returns its errors; it never stops.
  read_config(f.run.fs, f.run.settings);
  return 0;
}
