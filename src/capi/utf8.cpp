/*
 * Validates and repairs UTF-8 by walking the text one sequence at a time. Both public functions
 * rest on SequenceAt, whose zero result makes IsUtf8 fail and makes ToValidUtf8 substitute a
 * replacement character.
 */
#include "capi/utf8.h"

#include <cstdint>
#include <cstring>

namespace velto::capi {

namespace {

// Length of the well-formed sequence at text[i], or 0 when it is ill-formed.
size_t SequenceAt(std::string_view text, size_t i) {
  const auto lead = static_cast<uint8_t>(text[i]);
  if (lead < 0x80) return 1;
  size_t more = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i <= more) return 0;
  // Narrowed bounds hold for the first continuation byte only, then reset: E0 80 80 fails because
  // 80 is below A0.
  for (size_t k = 1; k <= more; ++k, low = 0x80, high = 0xBF) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if (b < low || b > high) return 0;
  }
  return more + 1;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      // A set top bit in any byte means non-ASCII, so the sequence at i is decoded instead.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const size_t len = SequenceAt(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  if (IsUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    const size_t len = SequenceAt(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a text ending in E2 82 gets two replacement characters.
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace velto::capi
