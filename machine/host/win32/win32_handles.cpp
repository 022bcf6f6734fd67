/*
 * Shared helpers for the Win32 sources: events, text conversion, paths and error messages. Text is
 * UTF-8 outside the system calls and UTF-16 inside them. A host path writes a drive as
 * "/C:/Games", the system's form is "C:\Games", and system_path() and host_path_of() convert
 * between the two.
 */
#include "machine/host/win32/win32_handles.h"

#include <cwctype>

namespace machine::host::win32 {

// Manual-reset and initially unset: it stays set through any number of waits until ResetEvent or
// WSAEnumNetworkEvents clears it.
UniqueHandle make_event() {
  return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

std::wstring widen(std::string_view utf8) {
  // The conversion call fails on a zero length, so empty text returns early; otherwise a first
  // call measures and a second fills.
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring system_path(std::string_view host_path) {
  std::string_view p = host_path;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  std::wstring out = widen(p);
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  // A drive alone is its root folder.
  if (out.size() == 2 && out[1] == L':') out += L'\\';
  return out;
}

std::string host_path_of(std::wstring_view system) {
  std::string out = narrow(system);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.size() >= 2 && out[1] == ':') {
    out[0] = static_cast<char>(std::towupper(static_cast<wint_t>(out[0])));
    out.insert(out.begin(), '/');
  }
  // "c:\Games\" ends as "/C:/Games". The loop stops at "/C:/", and the line after it makes that
  // "/C:".
  while (out.size() > 1 && out.back() == '/' && !(out.size() == 4 && out[2] == ':')) {
    out.pop_back();
  }
  if (out.size() == 4 && out[2] == ':') out.pop_back();  // "/C:/" -> "/C:"
  return out;
}

std::string error_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(error);
  // FormatMessageW allocated the buffer, so LocalFree has to release it, after the text is copied.
  if (text != nullptr) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

}  // namespace machine::host::win32
