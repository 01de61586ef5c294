// Fuzzes the flow-file search: the input's first line is the inbound name,
// the rest is the flow file's content.
#include <algorithm>
#include <filesystem>

#include "fuzz_support.h"
#include "scan/flow.h"
#include "run/scan_run.h"
#include "scan/outbound.h"
#include "scan/scan_state.h"

// Writes each input out as a flow file under one fixed name, then steps through the outbound with
// next_flow_file and runs search_flow_file on each step.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpie;
  static const std::string outbound = [] {
    std::string dir = fuzz::scratch() + "out/";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  const std::uint8_t* end = data + size;
  const std::uint8_t* newline = std::find(data, end, '\n');
  fuzz::FuzzRun f;
  f.run.settings.outbound_dir = outbound;
  build_outbound_list(f.run);
  std::string name(reinterpret_cast<const char*>(data), static_cast<std::size_t>(newline - data));
  // Without a newline the whole input is the name and the body is empty, as newline + 1 would
  // point beyond end; "ab\ncd" gives "ab" and "cd".
  const std::uint8_t* body = newline == end ? end : newline + 1;
  fuzz::write_bytes(outbound + "00640190.flo", body, static_cast<std::size_t>(end - body));
  // A FatalStop ends this input only; any other exception escapes to the fuzzer as a crash.
  try {
    FlowWalk walk;
    while (next_flow_file(f.run.reporter, f.run.outbound, f.run.scan.flow_search, walk, f.run.scan.flow_name)) {
      search_flow_file(f.run.fs, f.run.reporter, f.run.outbound, walk.dir, f.run.scan.flow_name, name);
    }
  } catch (const FatalStop&) {
  }
  return 0;
}
