// Standard base64 (RFC 4648 alphabet A-Z a-z 0-9 + /, '=' padding), as the
// host sends pictures inside JSON texts.
//
// Decoding rules:
// - ASCII whitespace (space, \t, \n, \v, \f, \r) anywhere is skipped: line-
//   wrapped encoders are common on the host side.
// - An optional data-URL prefix "data:<anything>;base64," is skipped, a
//   harmless convenience for hosts that pass a browser-style picture URL.
// - Padding may be omitted; when present it must be one or two '=' at the
//   very end, making the group count whole ("QQ==" or "QQ", never "QQ=" or
//   "Q===" or "QQ==QQ==").
// - A last group of a single character cannot encode a byte and is refused.
// - Any other character is refused, with its offset in the text.
// - Unused low bits of the last group are ignored.
// - The exact decoded size is checked against maxDecodedBytes before the
//   output is allocated. Time is linear in the text length.
// Every refusal throws velto::Error with a message that starts with "base64: ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Default cap on decoded bytes: a large photo file.
inline constexpr size_t kDefaultMaxBase64DecodedBytes = size_t{12} << 20;

// Decodes into out (resized; its capacity is reused).
void DecodeBase64(std::string_view text, std::vector<uint8_t>& out,
                  size_t maxDecodedBytes = kDefaultMaxBase64DecodedBytes);
std::vector<uint8_t> DecodeBase64(std::string_view text,
                                  size_t maxDecodedBytes = kDefaultMaxBase64DecodedBytes);

// Padded, no line breaks.
std::string EncodeBase64(const uint8_t* data, size_t size);
inline std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
  return EncodeBase64(bytes.data(), bytes.size());
}

}  // namespace velto
