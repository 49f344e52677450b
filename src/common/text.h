// Small text helpers shared by the layers.
#pragma once

#include <cstdint>
#include <string_view>

namespace ludrix {

// True for a Unicode White_Space code point.
constexpr bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims Unicode white space from both ends of UTF-8 text. Bytes that are not
// valid UTF-8 are never white space, so such text is trimmed only up to them.
inline std::string_view trim_space(std::string_view s) {
  auto decode_at = [&](std::size_t i, std::size_t& len) -> std::uint32_t {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
      len = 1;
      return c;
    }
    if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (b(i + 1) & 0xC0) == 0x80) {
      len = 2;
      const std::uint32_t cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
      return cp >= 0x80 ? cp : 0xFFFFFFFFu;  // an overlong form is no character
    }
    if ((c & 0xF0) == 0xE0 && i + 2 < s.size() && (b(i + 1) & 0xC0) == 0x80 &&
        (b(i + 2) & 0xC0) == 0x80) {
      len = 3;
      const std::uint32_t cp = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
      return cp >= 0x800 ? cp : 0xFFFFFFFFu;
    }
    len = 1;
    return 0xFFFFFFFFu;  // not white space
  };
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(decode_at(start, len))) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the first byte of the last code point.
    std::size_t i = end - 1;
    while (i > start && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 3) --i;
    std::size_t len = 0;
    std::uint32_t c = decode_at(i, len);
    if (i + len != end || !is_unicode_space(c)) break;
    end = i;
  }
  return s.substr(start, end - start);
}

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
constexpr bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1Fu;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0Fu;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07u;
      min = 0x10000;
    } else
      return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b(i + k) & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace ludrix
