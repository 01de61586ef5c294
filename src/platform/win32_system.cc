// What the program asks of Windows itself: its name and error texts.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/names.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/win32_files.h"

namespace kelpie {

std::string error_text(int code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", length);
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();  // the system's texts end in ".\r\n"
  }
  if (message.empty()) return "Error " + std::to_string(code);
  return from_system(message);
}

std::string platform_name() {
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "Windows x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "Windows arm64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "Windows x86";
    default: return "Windows";
  }
}

namespace {

// The length of the UTF-8 sequence at the start of `text`, 0 when it is none.
std::size_t sequence_length(std::string_view text) {
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || length > text.size()) return 0;
  std::u16string wide;
  return utf8_to_utf16(text.substr(0, length), wide) ? length : 0;
}

}  // namespace

// The part before the first dot, trailing blanks taken off, is what the
// system matches with its devices.
// The system's own split of its UTF-16 command line; `argv` only where
// that fails.
std::vector<std::string> command_line_words(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> words;
  for (int i = 1; i < count; ++i) words.push_back(from_system(wide[i]));
  LocalFree(wide);
  return words;
}

bool names_device(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"NUL", "CON", "PRN", "AUX"}) {
    if (equal_folded(base, device)) return true;
  }
  if (base.size() < 4 || !(equal_folded(base.substr(0, 3), "COM") || equal_folded(base.substr(0, 3), "LPT"))) {
    return false;
  }
  // A digit, 0 to 9, or the superscript one, two or three (UTF-8), which
  // the system takes for the same ports.
  std::string_view number = base.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Character by character, as the system compares names: the invariant
// upper case, which is what an ordinal comparison without case compares.
std::string fold_case(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    std::size_t length = static_cast<unsigned char>(c) < 0x80 ? 0 : sequence_length(text.substr(i));
    if (length == 0) {
      folded += fold_letter(c);
      ++i;
      continue;
    }
    std::u16string wide;
    utf8_to_utf16(text.substr(i, length), wide);
    wchar_t upper[4];
    int count = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<LPCWSTR>(wide.data()),
                              static_cast<int>(wide.size()), upper, 4, nullptr, nullptr, 0);
    if (count > 0) {
      folded += utf16_to_utf8(std::u16string(upper, upper + count));
    } else {
      folded.append(text.substr(i, length));
    }
    i += length;
  }
  return folded;
}

std::string last_system_error() { return error_text(static_cast<int>(GetLastError())); }

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

bool is_absolute_path(std::string_view path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;  // \\server
  return path.size() >= 3 && path[1] == ':' && separator(path[2]);
}

std::string working_directory() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::string();
  std::wstring dir(size, L'\0');
  DWORD length = GetCurrentDirectoryW(size, dir.data());
  if (length == 0 || length >= size) return std::string();
  dir.resize(length);
  std::string text = from_system(dir);
  if (!text.ends_with('\\')) text += '\\';
  return text;
}

bool running_as_root() { return false; }

UserSwitch become_user(const std::string& name, Status& error) {
  (void)name;
  error = Status();
  return UserSwitch::unsupported;
}

}  // namespace kelpie
