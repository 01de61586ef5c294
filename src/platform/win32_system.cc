// What the program asks of Windows itself: its name and error texts.
#include <windows.h>

#include <string>

#include "platform/platform.h"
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

UserSwitch become_user(const std::string& name, int& error) {
  (void)name;
  error = 0;
  return UserSwitch::unsupported;
}

}  // namespace kelpie
