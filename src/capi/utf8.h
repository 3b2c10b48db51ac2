// UTF-8 checks at the C boundary: hosts hand velto bytes of any origin, and
// velto hands its hosts UTF-8 only.
#pragma once

#include <string>
#include <string_view>

namespace velto::capi {

// Well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
// Runs of ASCII, which tracker JSON is made of, are checked eight bytes at a
// time.
bool IsUtf8(std::string_view text);

// `text` with each ill-formed sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view text);

}  // namespace velto::capi
