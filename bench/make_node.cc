// Makes a realistic node tree for benchmarks from a few numbers and a seed,
// so that every run works on the same tree:
//
//   make_node DIR I D F L SHARE SEED
//
// I inbound files, D outbound directories (the spool root, zone outbounds and
// point directories), F flow files of L lines each spread over them, and
// SHARE (0 to 1) of the inbound files named by some flow file. The
// configuration in DIR/bin turns moving off, so a run changes nothing but the
// log.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string hex8(std::mt19937& random) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random()));
  return text;
}

std::vector<std::string> make_outbound_dirs(const fs::path& spool, int count, std::mt19937& random) {
  std::vector<std::string> dirs{spool.string() + "/"};
  int zones = count > 10 ? count / 10 : 1;
  for (int z = 0; z < zones && static_cast<int>(dirs.size()) < count; ++z) {
    char name[16];
    std::snprintf(name, sizeof name, z == 0 ? "out" : "out.%03x", z);
    dirs.push_back(spool.string() + "/" + name + "/");
  }
  while (static_cast<int>(dirs.size()) < count) {
    const std::string& zone = dirs[1 + random() % static_cast<unsigned>(zones)];
    dirs.push_back(zone + hex8(random) + ".pnt/");
  }
  for (const std::string& dir : dirs) fs::create_directories(dir);
  return dirs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: make_node DIR I D F L SHARE SEED\n");
    return 2;
  }
  fs::path root = fs::absolute(argv[1]);
  int inbound_files = std::atoi(argv[2]), dir_count = std::atoi(argv[3]);
  int flow_files = std::atoi(argv[4]), lines = std::atoi(argv[5]);
  double share = std::atof(argv[6]);
  std::mt19937 random(static_cast<unsigned>(std::atoi(argv[7])));

  fs::create_directories(root / "bin");
  fs::create_directories(root / "inbound");
  fs::create_directories(root / "move");
  auto outbound = make_outbound_dirs(root / "spool", dir_count, random);

  static const char* extensions[] = {".pkt", ".su0", ".mo1", ".we3", ".zip", ".tic", ".txt", ".z23"};
  std::vector<std::string> named;
  for (int i = 0; i < inbound_files; ++i) {
    std::string name = hex8(random) + extensions[random() % 8];
    // A .tic describes a file that has not come yet, as between two
    // sessions: it keeps none of the inbound's files.
    if (name.ends_with(".tic")) {
      std::ofstream(root / "inbound" / name) << "Area BENCH\r\nFile later-" << name << ".zip\r\n";
    } else {
      std::ofstream(root / "inbound" / name) << "data of " << name << "\n";
    }
    if (std::uniform_real_distribution<double>(0, 1)(random) < share) named.push_back(name);
  }

  static const char* prefixes[] = {"^", "#", "~", ""};
  static const char flavours[] = "fcdhi";
  // Every named file goes into some flow file; the other lines name files
  // elsewhere on the system, as flow files mostly do.
  std::vector<std::vector<std::string>> contents(static_cast<std::size_t>(flow_files));
  for (std::size_t i = 0; i < named.size() && flow_files > 0; ++i) {
    contents[random() % static_cast<unsigned>(flow_files)].push_back(
        (root / "inbound" / named[i]).string());
  }
  for (int f = 0; f < flow_files; ++f) {
    auto& lines_of = contents[static_cast<std::size_t>(f)];
    while (static_cast<int>(lines_of.size()) < lines) {
      lines_of.push_back("/var/spool/fido/files/" + hex8(random) + extensions[random() % 8]);
    }
    const std::string& dir = outbound[random() % outbound.size()];
    std::string name = hex8(random) + "." + flavours[random() % 5] + "lo";
    std::ofstream flow(dir + name);
    for (const std::string& line : lines_of) flow << prefixes[random() % 4] << line << "\r\n";
  }

  std::ofstream(root / "bin" / "KELPIE.CFG")
      << "OUTBOUND " << (root / "spool").string() << "\n"
      << "INBOUND " << (root / "inbound").string() << "\n"
      << "MOVE " << (root / "move").string() << "\n"
      << "LOGFILE " << (root / "kelpie.log").string() << "\n"
      << "LOGONLY yes\n";
  std::ofstream(root / "bin" / "KELPIE.EXC") << "*.hr *.dt bad_*.pkt\n";
  return 0;
}
