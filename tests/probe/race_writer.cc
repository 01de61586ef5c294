// The Windows writer of the mailer's race: race_probe starts it (under
// wine) and has it make each write the way a Windows mailer makes it, by
// the system's own calls, so that what a run of kelpie.exe holds open can
// get in the writer's way as it would on a node.
//
//   race_writer.exe
//   race_writer.exe --replace FLOW [PAUSE_MS]
//
// Reads one order a line from standard input, its fields parted by tabs:
//   WAY PATH LINE
// WAY being append, rewrite, rename, new-flow or new-point; PATH the flow
// file (for new-point: the new point directory's flow file, whose directory
// is made first); LINE the line to add, without its end. Answers each order
// with one line once its last call returned:
//   done FAILURES
// FAILURES counting the replaces (MoveFileExW over the flow file) that
// failed and were tried again, a mailer's way; or "error CALL CODE" when
// the write could not be made at all.
//
// With --replace, it writes the flow file FLOW (naming a file that is not
// there) and replaces it by MoveFileExW, every PAUSE_MS milliseconds (2),
// until a file FLOW.stop appears; then prints "replaces N refused M": how
// many replaces went through, and how many another process's open handle
// refused.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool fail(const char* call) {
  std::printf("error %s %lu\n", call, static_cast<unsigned long>(GetLastError()));
  std::fflush(stdout);
  return false;
}

// Writes `text` to `path`, opened with `disposition` (and for appending
// when `append`), shared for reading only, as a mailer writes its flow file.
bool write_file(const std::string& path, const std::string& text, DWORD disposition, bool append) {
  HANDLE file = CreateFileW(wide(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("CreateFileW");
  DWORD written = 0;
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  if (!CloseHandle(file) || !ok) return fail("WriteFile");
  return true;
}

bool read_file(const std::string& path, std::string& text) {
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("CreateFileW");
  text.clear();
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return true;
}

bool obey(const std::string& way, const std::string& path, const std::string& line, long& failures) {
  const std::string added = line + "\r\n";
  if (way == "append") return write_file(path, added, OPEN_EXISTING, true);
  if (way == "new-flow") return write_file(path, added, CREATE_NEW, false);
  if (way == "new-point") {
    std::string dir = path.substr(0, path.find_last_of('\\'));
    if (!CreateDirectoryW(wide(dir).c_str(), nullptr)) return fail("CreateDirectoryW");
    return write_file(path, added, CREATE_NEW, false);
  }
  std::string text;
  if (!read_file(path, text)) return false;
  text += added;
  if (way == "rewrite") return write_file(path, text, TRUNCATE_EXISTING, false);
  std::string temporary = path + ".tmp";
  if (!write_file(temporary, text, CREATE_ALWAYS, false)) return false;
  // A replace refused while another process holds the flow file open is
  // tried again until it goes through, as a mailer that checks its calls
  // does; each refusal is counted.
  for (int tries = 0; !MoveFileExW(wide(temporary).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING);
       ++tries) {
    if (GetLastError() != ERROR_ACCESS_DENIED && GetLastError() != ERROR_SHARING_VIOLATION) {
      return fail("MoveFileExW");
    }
    if (tries == 1000) return fail("MoveFileExW");
    ++failures;
    Sleep(0);
  }
  return true;
}

}  // namespace

int replace_until_stopped(const std::string& flow, DWORD pause_ms) {
  const std::string text = "^Z:\\nowhere\\none.pkt\r\n";
  const std::string temporary = flow + ".tmp", stop = flow + ".stop";
  if (!write_file(flow, text, CREATE_ALWAYS, false)) return 2;
  long done = 0, refused = 0;
  while (GetFileAttributesW(wide(stop).c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!write_file(temporary, text, CREATE_ALWAYS, false)) return 2;
    if (MoveFileExW(wide(temporary).c_str(), wide(flow).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      ++done;
    } else if (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION) {
      ++refused;
    } else {
      return fail("MoveFileExW") ? 0 : 2;
    }
    Sleep(pause_ms);  // a mailer's pace, not a flood that would starve the run
  }
  std::printf("replaces %ld refused %ld\n", done, refused);
  return 0;
}

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--replace") == 0) {
    return replace_until_stopped(argv[2], argc == 4 ? static_cast<DWORD>(std::atol(argv[3])) : 2);
  }
  char buffer[8192];
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    std::string order(buffer);
    while (!order.empty() && (order.back() == '\n' || order.back() == '\r')) order.pop_back();
    std::size_t a = order.find('\t');
    std::size_t b = a == std::string::npos ? a : order.find('\t', a + 1);
    if (b == std::string::npos) {
      std::printf("error order 0\n");
      std::fflush(stdout);
      continue;
    }
    long failures = 0;
    if (obey(order.substr(0, a), order.substr(a + 1, b - a - 1), order.substr(b + 1), failures)) {
      std::printf("done %ld\n", failures);
      std::fflush(stdout);
    }
  }
  return 0;
}
