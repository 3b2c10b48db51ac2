// Text between velto (UTF-8 bytes of any origin) and Java (UTF-16). JNI's
// own UTF-8 entry points take modified UTF-8 and abort the VM on anything
// else, so the bridge converts itself and hands Java UTF-16 only.
#pragma once

#include <string>
#include <string_view>

namespace velto {

// Each maximal ill-formed subsequence (stray continuation byte, truncated
// sequence, overlong form, encoded surrogate, value above U+10FFFF) becomes one
// U+FFFD; NUL bytes are kept. Never throws on content.
std::u16string Utf8ToUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// The same into `out`, replacing what it held and keeping its buffer where it
// is large enough (a caller's buffer reused from string to string).
void Utf16ToUtf8(std::u16string_view text, std::string& out);

}  // namespace velto
