/*
 * Tests conversion between UTF-8 and UTF-16 in both directions: malformed input yields replacement
 * characters, and well-formed text survives the round trip.
 */
#include "bridge/utf16.h"

#include <gtest/gtest.h>

#include "utf8_cases.h"

namespace velto {
namespace {

TEST(Utf8ToUtf16, ReplacesEachIllFormedSubsequence) {
  for (const auto& c : jvmtest::Utf8Cases()) {
    EXPECT_EQ(Utf8ToUtf16(c.bytes), c.expected) << c.name;
  }
}

TEST(Utf16ToUtf8, EncodesPairsAndReplacesLoneSurrogates) {
  using namespace std::string_literals;
  // In the last case the first D800 has no low surrogate after it and becomes EF BF BD, while the
  // next two units pair up as U+10000.
  struct Case {
    std::u16string units;
    std::string expected;
  } cases[] = {
      {u"", ""},
      {u"a\0b"s, "a\0b"s},
      {u"\u00DC\u2713", "\xC3\x9C\xE2\x9C\x93"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"x\xD800", "x\xEF\xBF\xBD"},
      {u"\xDC00x", "\xEF\xBF\xBDx"},
      {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
  };
  // Into a caller's buffer too: what it held goes, and a buffer large
  // enough stays the same one.
  std::string buffer(64, 'z');
  // The longest result is 7 bytes, so 64 leave no reason to reallocate.
  const char* storage = buffer.data();
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.units), c.expected);
    Utf16ToUtf8(c.units, buffer);
    EXPECT_EQ(buffer, c.expected);
    EXPECT_EQ(buffer.data(), storage);
  }
}

TEST(Utf16, WellFormedTextRoundTrips) {
  const std::string text = "Kein Zugriff: \xC3\x84 \xE2\x9C\x93 \xF0\x9F\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
}

}  // namespace
}  // namespace velto
