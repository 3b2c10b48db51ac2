/*
 * Converts between base64 text and bytes through one 64-letter alphabet and a 256-entry reverse
 * table built from it at compile time. Decoding first strips an optional data URL header, then
 * bounds the output size against the caller's cap, and only then allocates and decodes in a single
 * validating pass. Malformed or oversized input is reported by throwing Error, with offsets
 * counted in the caller's original text. Encoding has no failure cases of its own and pads its
 * output to whole groups of four.
 */
#include "platform/base/base64.h"

#include <array>

#include "platform/base/error.h"

namespace velto {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every marker lies above the data values 0 to 63 and has bits set beyond the low six, so a single
// >= 64 test, even on several values ORed together, tells data from everything else.
constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kSpace = 0xFE;
constexpr uint8_t kPad = 0xFD;

// Starts with every byte invalid, then overrides the accepted ones. The casts to uint8_t keep a
// char with its high bit set from becoming a negative index.
constexpr std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[static_cast<uint8_t>(c)] = kSpace;
  t['='] = kPad;
  return t;
}
constexpr std::array<uint8_t, 256> kTable = MakeTable();

// Quotes printable ASCII and spells other bytes in hex, so control bytes or pieces of UTF-8 don't
// end up raw in an error message.
std::string Describe(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7F) return std::string("'") + c + "'";
  static const char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 15];
}

// The result is always a suffix of text, which lets DecodeBase64 recover the prefix length by
// subtracting sizes. "data:image/png;base64,QUJD" gives "QUJD"; text without the prefix comes back
// whole, leading whitespace included.
std::string_view SkipDataUrlPrefix(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && kTable[static_cast<uint8_t>(text[start])] == kSpace) ++start;
  if (text.compare(start, 5, "data:") != 0) return text;
  size_t comma = text.find(',', start);
  if (comma == std::string_view::npos) return text;  // reported as a bad character below
  std::string_view header = text.substr(start, comma - start);
  constexpr std::string_view kMarker = ";base64";
  if (header.size() < kMarker.size() || header.substr(header.size() - kMarker.size()) != kMarker) {
    throw Error("base64: a data URL must declare ';base64,' before its data");
  }
  return text.substr(comma + 1);
}

}  // namespace

namespace {

// Validates and counts without writing, so an input whose size bound is over
// the cap is measured exactly before anything is allocated.
size_t CountDecoded(std::string_view text, size_t offsetBase) {
  size_t symbols = 0;
  size_t pads = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t v = kTable[static_cast<uint8_t>(text[i])];
    if (v < 64) {
      if (pads != 0) {
        throw Error("base64: data after padding at offset " + std::to_string(offsetBase + i));
      }
      ++symbols;
    } else if (v == kPad) {
      ++pads;
    } else if (v != kSpace) {
      throw Error("base64: invalid character " + Describe(text[i]) + " at offset " +
                  std::to_string(offsetBase + i));
    }
  }
  // Two leftover characters carry one byte and three carry two. A single leftover adds nothing
  // here; the decoding pass rejects it.
  const size_t tail = symbols % 4;
  return symbols / 4 * 3 + (tail == 0 ? 0 : tail - 1);
}

}  // namespace

// text must not view out's own storage, since out is resized before text is read. A throw over the
// size limit leaves out untouched; a later one leaves it partly decoded.
void DecodeBase64(std::string_view text, std::vector<uint8_t>& out, size_t maxDecodedBytes) {
  const size_t prefix = text.size();
  text = SkipDataUrlPrefix(text);
  const size_t offsetBase = prefix - text.size();

  // Every 4 characters give at most 3 bytes (no overflow: size / 4 first).
  size_t capacity = text.size() / 4 * 3 + 2;
  // The bound can exceed the true size even without whitespace: "QUJD" is bounded at 5 bytes but
  // holds 3, so with a cap of 3 it passes only through the exact count.
  if (capacity > maxDecodedBytes) {
    // Whitespace may bring it under the cap: count exactly before allocating.
    capacity = CountDecoded(text, offsetBase);
    if (capacity > maxDecodedBytes) {
      throw Error("base64: decoded size of " + std::to_string(capacity) +
                  " bytes exceeds the limit of " + std::to_string(maxDecodedBytes) + " bytes");
    }
  }

  // One pass: decode, validating as it goes.
  out.resize(capacity);
  uint8_t* dst = out.data();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t symbols = 0;
  size_t pads = 0;
  uint32_t acc = 0;
  int have = 0;
  size_t i = 0;
  while (i < n) {
    // Groups may be taken whole only when no partial group is held in acc. After padding, the slow
    // path must see each character so that it can reject further data.
    if (have == 0 && pads == 0) {
      // Fast path: whole groups of four data characters (every value < 64,
      // while whitespace, padding and invalid characters are >= 0xFD).
      while (i + 4 <= n) {
        const uint32_t a = kTable[bytes[i]], b = kTable[bytes[i + 1]], c = kTable[bytes[i + 2]],
                       d = kTable[bytes[i + 3]];
        if ((a | b | c | d) >= 64) break;
        // "QUJD" has the values 16, 20, 9, 3, which pack into 0x414243, the bytes of "ABC".
        const uint32_t g = (a << 18) | (b << 12) | (c << 6) | d;
        dst[0] = static_cast<uint8_t>(g >> 16);
        dst[1] = static_cast<uint8_t>(g >> 8);
        dst[2] = static_cast<uint8_t>(g);
        dst += 3;
        i += 4;
        symbols += 4;
      }
      // The fast path may have consumed the last character, and the lookup below would then read
      // past the end.
      if (i == n) break;
    }
    // One character at a time, for whitespace, padding, errors and groups split by a line break;
    // once such a group completes, have is 0 and the fast path resumes.
    const uint8_t v = kTable[bytes[i]];
    if (v < 64) {
      if (pads != 0) {
        throw Error("base64: data after padding at offset " + std::to_string(offsetBase + i));
      }
      acc = (acc << 6) | v;
      ++symbols;
      if (++have == 4) {
        dst[0] = static_cast<uint8_t>(acc >> 16);
        dst[1] = static_cast<uint8_t>(acc >> 8);
        dst[2] = static_cast<uint8_t>(acc);
        dst += 3;
        acc = 0;
        have = 0;
      }
    } else if (v == kPad) {
      // Only counted here, as whether the padding fits depends on totals known after the loop.
      ++pads;
    } else if (v != kSpace) {
      throw Error("base64: invalid character " + Describe(text[i]) + " at offset " +
                  std::to_string(offsetBase + i));
    }
    ++i;
  }
  const size_t tail = symbols % 4;
  // One character holds 6 bits, too few for a byte.
  if (tail == 1) {
    throw Error("base64: " + std::to_string(symbols) +
                " data characters is an impossible length (the last group holds one)");
  }
  if (pads != 0) {
    // Padding may be left out, but if present it must complete the last group: "QQ==" passes,
    // "QQ=" and "QUJD=" fail. The separate limit of two catches "====", whose total is a multiple
    // of four.
    if (pads > 2 || (symbols + pads) % 4 != 0) {
      throw Error("base64: bad padding (" + std::to_string(pads) + " '=' after " +
                  std::to_string(symbols) + " data characters)");
    }
  }
  // Two characters leave 12 bits in acc, of which the low 4 are dropped: "QQ" gives 1040 >> 4 =
  // 65, 'A'. Three leave 18 bits, and the low 2 are dropped.
  if (have == 2) {
    *dst++ = static_cast<uint8_t>(acc >> 4);
  } else if (have == 3) {
    *dst++ = static_cast<uint8_t>(acc >> 10);
    *dst++ = static_cast<uint8_t>(acc >> 2);
  }
  // Trims the slack that the size bound, whitespace and padding left.
  out.resize(static_cast<size_t>(dst - out.data()));
}

std::vector<uint8_t> DecodeBase64(std::string_view text, size_t maxDecodedBytes) {
  std::vector<uint8_t> out;
  DecodeBase64(text, out, maxDecodedBytes);
  return out;
}

std::string EncodeBase64(const uint8_t* data, size_t size) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give 8 characters, 0 bytes give
  // an empty string without reading data.
  out.resize((size + 2) / 3 * 4);
  char* dst = out.data();
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = kAlphabet[(v >> 6) & 63];
    *dst++ = kAlphabet[v & 63];
  }
  // The missing bytes count as zero bits, and '=' stands for each character that would hold none
  // of the input: the byte 0x41 becomes "QQ==".
  if (size - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = '=';
    *dst++ = '=';
  } else if (size - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = kAlphabet[(v >> 6) & 63];
    *dst++ = '=';
  }
  return out;
}

}  // namespace velto
