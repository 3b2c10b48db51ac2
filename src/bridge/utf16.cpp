/*
 * Converts text between UTF-8 and UTF-16 and writes U+FFFD where the input is malformed, so bad
 * text never makes a conversion fail. The decoder reads a lead byte, narrows what may follow it,
 * and emits one or two units per sequence. The encoder joins surrogate pairs first and hands each
 * resulting code point to AppendUtf8, which therefore never receives a lone surrogate. The
 * functions share no state.
 */
#include "bridge/utf16.h"

#include <cstdint>

namespace velto {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Expects a code point up to U+10FFFF that is no surrogate; it checks neither. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no byte yields more than one unit, and a four-byte sequence yields two.
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // The lead byte fixes the length and the range of the first continuation
    // byte; the narrowed ranges are what exclude overlongs, surrogates and
    // values past U+10FFFF.
    int more = 0;
    uint8_t low = 0x80, high = 0xBF;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    ++i;
    bool complete = true;
    // The narrowed range holds for the first continuation byte only; the loop step widens it
    // again.
    for (int k = 0; k < more; ++k, low = 0x80, high = 0xBF) {
      if (i >= n) {
        complete = false;
        break;
      }
      const auto b = static_cast<uint8_t>(text[i]);
      if (b < low || b > high) {
        complete = false;
        break;
      }
      c = (c << 6) | (b & 0x3F);
      ++i;
    }
    if (!complete) {
      // The bytes taken so far are the maximal subpart; the offending byte
      // starts over as a lead.
      out.push_back(kReplacement);
    } else if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 here: the top ten bits give D83D, the low ten DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  Utf16ToUtf8(text, out);
  return out;
}

void Utf16ToUtf8(std::u16string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(out,
                 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      // The low half is used up with the high one; without this it would count as unpaired.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
}

}  // namespace velto
