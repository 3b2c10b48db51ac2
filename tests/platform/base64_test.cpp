/*
 * Checks EncodeBase64 and DecodeBase64 from both sides: fixed pairs and round trips for input that
 * must be accepted, and message fragments for input that must be refused. Tests built on a table
 * run their rows in one loop, so SCOPED_TRACE names the row that failed. The last two tests turn
 * to the form that fills the caller's vector, checking its cap on decoded bytes and that it keeps
 * the buffer it was given.
 */
#include "platform/base/base64.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/base/error.h"

namespace velto {
namespace {

using ::testing::HasSubstr;

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64Test, Rfc4648VectorsBothWays) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(EncodeBase64(Bytes(plain)), encoded);
    EXPECT_EQ(DecodeBase64(encoded), Bytes(plain));
  }
}

TEST(Base64Test, AllByteValuesRoundTrip) {
  std::vector<uint8_t> all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
    all.pop_back();  // vary the tail length
    EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);
  }
}

TEST(Base64Test, AcceptedVariants) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},      // line-wrapped
      {"  Zm 9v\tYg = = \n", "foob"},  // whitespace anywhere, also in the padding
      {"Zm9vYg", "foob"},              // padding omitted
      {"Zm9vYmE", "fooba"},
      {"Zh==", "f"},  // unused low bits ignored
      {"data:image/png;base64,Zm9v", "foo"},
      {" data:;base64,Zg==", "f"},
      {"", ""},
      {" \n ", ""},
  };
  for (auto [encoded, plain] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(DecodeBase64(encoded), Bytes(plain));
  }
}

TEST(Base64Test, RefusedInputsSayWhy) {
  // HasSubstr lets a row give only the telling part of the message. A length is impossible when
  // one character is left after the groups of four: "Zm9vY" leaves "Y", whose 6 bits cannot fill a
  // byte.
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v!", "base64: invalid character '!' at offset 4"},
      {"Zm-v", "base64: invalid character '-' at offset 2"},  // URL-safe alphabet is not ours
      {"Zm9\x80", "base64: invalid character byte 0x80 at offset 3"},
      {"Z", "impossible length"},
      {"Zm9vY", "impossible length"},
      {"Zm9vY===", "impossible length"},
      {"Zg=", "bad padding"},
      {"Zm8==", "bad padding"},
      {"====", "bad padding"},
      {"Zg==Zg==", "base64: data after padding at offset 4"},
      {"=Zg", "data after padding"},
      {"data:image/png,Zm9v", "';base64,'"},
  };
  for (auto [encoded, message] : cases) {
    SCOPED_TRACE(encoded);
    try {
      DecodeBase64(encoded);
      // ADD_FAILURE records the failure and goes on, so the remaining rows still run; FAIL would
      // return from the test.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
}

TEST(Base64Test, SizeCapCountsDecodedBytesBeforeAllocating) {
  std::string encoded = EncodeBase64(std::vector<uint8_t>(300, 7));  // 400 characters
  std::vector<uint8_t> out;
  EXPECT_NO_THROW(DecodeBase64(encoded, out, 300));
  EXPECT_EQ(out.size(), 300u);
  std::vector<uint8_t> refused;
  try {
    DecodeBase64(encoded, refused, 299);
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "base64: decoded size of 300 bytes exceeds the limit of 299 bytes");
  }
  // A size of 0 would also fit a vector that was filled and then cleared; a capacity of 0 shows
  // that no buffer was allocated.
  EXPECT_EQ(refused.capacity(), 0u);
  // Whitespace does not count toward the decoded size.
  std::string spaced;
  // The 400 characters grow to 2000, which a cap reckoned from the raw length would take for 1500
  // bytes and refuse.
  for (char c : encoded) {
    spaced += c;
    spaced += "    ";
  }
  EXPECT_EQ(DecodeBase64(spaced, 300).size(), 300u);
}

TEST(Base64Test, ReusesTheCallersBuffer) {
  std::vector<uint8_t> out(1000, 1);
  const uint8_t* before = out.data();
  DecodeBase64("Zm9v", out);
  EXPECT_EQ(out, Bytes("foo"));
  EXPECT_EQ(out.data(), before);
}

}  // namespace
}  // namespace velto
