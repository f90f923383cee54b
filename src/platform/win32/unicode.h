// Text crosses into Windows as UTF-16 and comes back as UTF-8, the program's own encoding.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vt::win32 {

// Makes two passes: the first call only measures how many UTF-16 units are needed, and the second
// fills them. For example, "é" is 2 UTF-8 bytes but 1 UTF-16 unit. A measure of 0 yields an empty
// string rather than an error.
inline std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  return wide;
}

// Mirrors Widen in the other direction, measuring the UTF-8 byte count first and then converting
// into a string of exactly that size.
inline std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
  return narrow;
}

}  // namespace vt::win32
