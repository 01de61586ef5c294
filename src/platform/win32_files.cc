#include "platform/win32_files.h"

#include <windows.h>

#include "platform/utf16.h"

namespace kelpie {

namespace {

bool is_slash(wchar_t c) { return c == L'\\' || c == L'/'; }

// Where the last name of `path` starts: behind its last separator, or
// behind the colon of a drive ("C:name").
std::size_t last_name_start(const std::wstring& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (is_slash(path[i - 1]) || (i == 2 && path[1] == L':')) return i;
  }
  return 0;
}

bool full_path(const std::wstring& dir, std::wstring& out) {
  DWORD size = GetFullPathNameW(dir.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  out.assign(size, L'\0');
  DWORD length = GetFullPathNameW(dir.c_str(), size, out.data(), nullptr);
  if (length == 0 || length >= size) return false;
  out.resize(length);
  return true;
}

}  // namespace

bool system_path(const std::string& path, std::wstring& out) {
  out.clear();
  std::u16string wide;
  if (!utf8_to_utf16(path, wide)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);  // told as the failing call's error
    return false;
  }
  std::wstring text(wide.begin(), wide.end());
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  // Already in the system's own form, however its separators were written
  // ("//?/C:/x" too).
  if (text.rfind(L"\\\\?\\", 0) == 0) {
    out = text;
    return true;
  }
  std::size_t start = last_name_start(text);
  std::wstring name = text.substr(start);
  std::wstring dir = text.substr(0, start);
  if (name == L"." || name == L"..") {  // a directory of its own, not a name
    dir = text + L"\\";
    name.clear();
  }
  std::wstring full;
  if (!full_path(dir.empty() ? std::wstring(L".\\") : dir, full)) return false;
  if (!full.empty() && full.back() != L'\\') full += L'\\';
  if (full.rfind(L"\\\\.\\", 0) == 0) {
    out = full;  // a device namespace path stays as it is
  } else if (full.rfind(L"\\\\", 0) == 0) {
    out = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    out = L"\\\\?\\" + full;
  }
  out += name;
  return true;
}

std::string with_crlf(std::string_view bytes, bool& after_cr) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16 + 2);
  for (char c : bytes) {
    if (c == '\n' && !after_cr) out += '\r';
    out += c;
    after_cr = c == '\r';
  }
  return out;
}

std::string from_system(const std::wstring& text) {
  return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

}  // namespace kelpie
