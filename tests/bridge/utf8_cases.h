// Texts as C++ may hold them and what Java must receive: each maximal
// ill-formed subsequence becomes one U+FFFD.
#pragma once

#include <string>
#include <vector>

namespace velto::jvmtest {

struct Utf8Case {
  // Shown when the case fails, to tell which row it was.
  const char* name;
  std::string bytes;
  std::u16string expected;
};

inline std::vector<Utf8Case> Utf8Cases() {
  using namespace std::string_literals;
  // How many U+FFFD come out depends on how far the bytes could still start a character. E2 82 is
  // a valid beginning, so the two give one. After E0 the next byte must be A0 to BF, so in E0 80
  // AF each byte stands alone and gives three. The `s` suffix keeps the text behind an embedded
  // NUL.
  return {
      {"empty", "", u""},
      {"ascii", "failed, No file existing", u"failed, No file existing"},
      {"nul kept", "a\0b"s, u"a\0b"s},
      {"two bytes", "\xC3\x9C", u"\u00DC"},
      {"three bytes", "\xE2\x9C\x93 \xE6\x97\xA5", u"\u2713 \u65E5"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"invalid lead", "\xFF", u"\uFFFD"},
      {"stray continuation",
       "a\x80"
       "b",
       u"a\uFFFD"
       "b"},
      {"overlong two", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"no such lead", "\xF5\x80", u"\uFFFD\uFFFD"},
      {"truncated at end", "x\xE2\x82", u"x\uFFFD"},
      {"truncated four", "\xF0\x9F\x98", u"\uFFFD"},
      {"truncated then ascii", "\xE2\x82(x", u"\uFFFD(x"},
      {"path with bad byte", "failed, /sdcard/\xC3(.vrm: \xE2\x9C\x93",
       u"failed, /sdcard/\uFFFD(.vrm: \u2713"},
  };
}

}  // namespace velto::jvmtest
