/*
 * Checks how JsonReader turns text into JsonObject, JsonList and JsonValue reads, and which Error
 * message a refused text or read carries. Syntax, text size and nesting depth are judged in Parse,
 * while types, float and 32-bit ranges and list length are judged when a field is read. A missing
 * or null field reads as empty, whereas a value of the wrong type throws with its path, except
 * through TryGetInt. The JsonTest cases share one reader within a test; the others build their
 * own, some with small caps. Static assertions cover the calls that must not compile.
 */
#include "platform/base/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/base/error.h"

namespace velto {
namespace {

using ::testing::HasSubstr;

// Runs fn and returns the velto::Error message, or "" when nothing was thrown.
template <class Fn>
std::string ErrorOf(Fn&& fn) {
  try {
    // An exception of another type passes through and fails the test, so a std::bad_alloc, say,
    // cannot be mistaken for a refusal.
    fn();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// GoogleTest builds a new fixture for each test, so the reader is shared by the Parse calls within
// one test but not between tests.
class JsonTest : public ::testing::Test {
 protected:
  // The literals passed here become temporary strings that die with the calling statement, while
  // the returned object is often read later, so the tests rely on it not pointing into the
  // caller's text.
  JsonObject Parse(const std::string& text) { return reader_.Parse(text); }
  std::string ParseError(const std::string& text) {
    return ErrorOf([&] { reader_.Parse(text); });
  }
  JsonReader reader_;
};

TEST_F(JsonTest, MissingAndNullReadEmpty) {
  // An empty object and one whose fields are all null must answer alike, so the same checks run on
  // both.
  for (const char* text : {R"({})", R"({"n":null,"b":null,"t":null,"o":null,"l":null,"i":null})"}) {
    SCOPED_TRACE(text);
    JsonObject o = Parse(text);
    EXPECT_EQ(o.GetFloat("n"), 0.0f);
    EXPECT_EQ(o.GetInt("i"), 0);
    EXPECT_EQ(o.TryGetInt("i"), std::nullopt);
    EXPECT_FALSE(o.GetBool("b"));
    EXPECT_EQ(o.GetText("t"), std::nullopt);
    EXPECT_FALSE(o.Has("t"));
    // An absent object is still an object that can be read, which lets callers go down several
    // levels without testing each one.
    JsonObject nested = o.GetObject("o");
    EXPECT_FALSE(nested.IsPresent());
    EXPECT_EQ(nested.GetFloat("x"), 0.0f);
    EXPECT_EQ(nested.GetText("category"), std::nullopt);
    EXPECT_EQ(nested.GetList("deeper").size(), 0u);
    JsonList list = o.GetList("l");
    EXPECT_TRUE(list.empty());
    // Equal iterators mean a range-for over an absent list runs zero times.
    EXPECT_EQ(list.begin(), list.end());
  }
}

TEST_F(JsonTest, AbsentTextDiffersFromEmptyText) {
  // Both objects exist and hold an index, so the one difference under test is whether "category"
  // was written.
  JsonObject o = Parse(R"({"phoneme":{"index":2,"category":""},"other":{"index":2}})");
  JsonObject present = o.GetObject("phoneme");
  JsonObject absent = o.GetObject("other");
  // ASSERT leaves the test here if the text is missing, before the next line would dereference an
  // empty optional.
  ASSERT_TRUE(present.GetText("category").has_value());
  EXPECT_EQ(*present.GetText("category"), "");
  EXPECT_TRUE(present.Has("category"));
  EXPECT_FALSE(absent.GetText("category").has_value());
  EXPECT_FALSE(absent.Has("category"));
}

TEST_F(JsonTest, KeysInAnyOrderUnknownIgnoredLastDuplicateWins) {
  JsonObject o =
      Parse(R"({"zzz":[1,{"q":2}],"y":2,"x":1,"x":5,"b":true,"b":false,"t":"a","t":"b"})");
  EXPECT_EQ(o.GetFloat("x"), 5.0f);
  EXPECT_EQ(o.GetFloat("y"), 2.0f);
  EXPECT_FALSE(o.GetBool("b"));
  EXPECT_EQ(o.GetText("t"), "b");
  float xy[2];
  const std::string_view keys[] = {"x", "y"};
  // The output follows the order of keys, not of the text: y comes first in the JSON, yet xy[0] is
  // x. The duplicate rule holds here as well, so xy becomes 5 and 2.
  o.GetFloats(keys, xy);
  EXPECT_EQ(xy[0], 5.0f);
  EXPECT_EQ(xy[1], 2.0f);
  // A later null replaces an earlier value too.
  EXPECT_EQ(Parse(R"({"x":3,"x":null})").GetFloat("x"), 0.0f);
}

TEST_F(JsonTest, NumbersRoundToNearestFloat) {
  struct Case {
    const char* text;
    float expected;
  };
  // The edges matter most. 16777217 is 2^24 + 1, halfway between two floats, and goes to the even
  // one, 16777216. 18446744073709551615 is 2^64 - 1 and rounds up to 2^64. 1e-50 lies below the
  // smallest subnormal float and becomes zero instead of an error.
  const Case cases[] = {
      {"0.12345678901234567890123", 0.12345679f},
      {"0.48376512527465820312500000001", 0.4837651252746582f},
      {"-0.000000000000000000001234567890123456789", -1.2345679e-21f},
      {"1e-3", 0.001f},
      {"2.5E+2", 250.0f},
      {"-7", -7.0f},
      {"18446744073709551615", 1.8446744e19f},
      {"3.4028234e38", std::numeric_limits<float>::max()},
      {"1e-50", 0.0f},
      {"16777217", 16777216.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parse(std::string(R"({"v":)") + c.text + "}").GetFloat("v"), c.expected);
  }
}

TEST_F(JsonTest, NumbersOutsideFloatRangeThrow) {
  // All four fit a double, so Parse accepts them and the error comes from GetFloat. 3.5e38 is just
  // above the largest float, about 3.4028e38.
  for (const char* text : {"1e39", "-1e39", "3.5e38", "1e300"}) {
    SCOPED_TRACE(text);
    JsonObject o = Parse(std::string(R"({"pts":[{"x":)") + text + "}]}");
    // The list needs a name because begin() does not compile on a temporary JsonList.
    JsonList pts = o.GetList("pts");
    EXPECT_THAT(ErrorOf([&] { (*pts.begin()).AsObject().GetFloat("x"); }),
                HasSubstr("pts[0].x: number outside float range: "));
  }
  // Beyond double range the parser itself refuses.
  EXPECT_THAT(ParseError(R"({"x":1e400})"), HasSubstr("out of range"));
}

TEST_F(JsonTest, IntegerFields) {
  struct Case {
    const char* text;
    std::optional<int32_t> expected;  // empty: refused
  };
  // The value decides, not its spelling: 3.0 and 1e3 are integers, 3.5 is not. The bounds are
  // tested on both sides, 2147483647 accepted and 2147483648 refused, and likewise for the
  // negative end.
  const Case cases[] = {
      {"3", 3},
      {"-7", -7},
      {"3.0", 3},
      {"1e3", 1000},
      {"-0.0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"3.5", std::nullopt},
      {"1e10", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"1e12", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonObject o = Parse(std::string(R"({"orientation":)") + c.text + "}");
    // Both readers must agree on what counts as an integer. Where TryGetInt gives nullopt, GetInt
    // throws.
    EXPECT_EQ(o.TryGetInt("orientation"), c.expected);
    if (c.expected) {
      EXPECT_EQ(o.GetInt("orientation"), *c.expected);
    } else {
      EXPECT_THAT(ErrorOf([&] { o.GetInt("orientation"); }),
                  HasSubstr("orientation: expected an integer within 32-bit range"));
    }
  }
  // Integers past 64 bits fail clearly rather than losing digits.
  EXPECT_THAT(ParseError(R"({"index":123456789012345678901234567890})"), HasSubstr("number"));
  // The lenient read treats other types as absent.
  EXPECT_EQ(Parse(R"({"index":"2"})").TryGetInt("index"), std::nullopt);
  // A boolean is not converted, so true does not read as 1.
  EXPECT_EQ(Parse(R"({"index":true})").TryGetInt("index"), std::nullopt);
}

TEST_F(JsonTest, TypeMismatchNamesThePlace) {
  JsonObject o =
      Parse(R"({"facelandmark":[{"x":0},{"x":1},{"x":2},{"x":"3"}],"enable":1,"bitmap":5,)"
            R"("phoneme":[],"faceblendshape":{},"orientation":"3","r":true})");
  JsonList points = o.GetList("facelandmark");
  std::string message;
  // The first three points read well and leave message empty; the loop stops at index 3, whose x
  // is the string "3". If no point failed, message would stay empty and the comparison below would
  // catch it.
  for (JsonValue p : points) {
    message = ErrorOf([&] { p.AsObject().GetFloat("x"); });
    if (!message.empty()) break;
  }
  EXPECT_EQ(message, "facelandmark[3].x: expected a number, found a string");
  EXPECT_EQ(ErrorOf([&] { o.GetBool("enable"); }), "enable: expected a boolean, found a number");
  EXPECT_EQ(ErrorOf([&] { o.GetText("bitmap"); }), "bitmap: expected a string, found a number");
  // An empty list is still a list: it does not pass for an absent object, and the empty object
  // below does not pass for an absent list.
  EXPECT_EQ(ErrorOf([&] { o.GetObject("phoneme"); }), "phoneme: expected an object, found a list");
  EXPECT_EQ(ErrorOf([&] { o.GetList("faceblendshape"); }),
            "faceblendshape: expected a list, found an object");
  EXPECT_EQ(ErrorOf([&] { o.GetInt("orientation"); }),
            "orientation: expected an integer, found a string");
  EXPECT_EQ(ErrorOf([&] { o.GetFloat("r"); }), "r: expected a number, found a boolean");
}

TEST_F(JsonTest, NestedRecordsAndListsReadThrough) {
  JsonObject o =
      Parse(R"({"faceblendshape":[{"category":"eyeBlinkLeft","score":0.25},{"score":0.5}],)"
            R"("facelandmark":[{"x":0.1,"y":0.2,"z":0.3,"visibility":0.9},{"z":3,"y":2,"x":1}],)"
            R"("phoneme":{"index":2,"category":"I"},"nums":[1,2.5,-3]})");
  JsonList scores = o.GetList("faceblendshape");
  // Stops the test if an element is missing, since At throws past the end.
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores.At(0).AsObject().GetText("category"), "eyeBlinkLeft");
  EXPECT_EQ(scores.At(1).AsObject().GetFloat("score"), 0.5f);
  EXPECT_EQ(scores.At(1).AsObject().GetText("category"), std::nullopt);
  // Indices count from zero, so element 2 is the first one past a list of two.
  EXPECT_THAT(ErrorOf([&] { scores.At(2); }), HasSubstr("faceblendshape: element 2"));

  const std::string_view keys[] = {"x", "y", "z", "visibility"};
  std::vector<float> flat;
  for (JsonValue p : o.GetList("facelandmark")) {
    // Left uninitialised, so GetFloats has to write all four slots, including the one whose key is
    // missing.
    float v[4];
    p.AsObject().GetFloats(keys, v);
    flat.insert(flat.end(), v, v + 4);
  }
  // The second landmark is written z, y, x without visibility and still comes out as 1, 2, 3, 0.
  EXPECT_EQ(flat, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.9f, 1, 2, 3, 0}));

  JsonObject phoneme = o.GetObject("phoneme");
  EXPECT_EQ(phoneme.GetInt("index"), 2);
  EXPECT_EQ(phoneme.GetText("category"), "I");

  std::vector<float> nums;
  for (JsonValue v : o.GetList("nums")) nums.push_back(v.AsFloat());
  EXPECT_EQ(nums, (std::vector<float>{1, 2.5f, -3}));

  std::vector<std::string> keysSeen;
  // Iteration yields the members in the order of the text. Each key is copied into a std::string
  // for the comparison.
  for (JsonMember m : o) keysSeen.emplace_back(m.key);
  EXPECT_EQ(keysSeen,
            (std::vector<std::string>{"faceblendshape", "facelandmark", "phoneme", "nums"}));
}

TEST_F(JsonTest, StringEscapes) {
  JsonObject o =
      Parse(R"({"a":"\"\\\/\b\f\n\r\t","u":"\u00e9\u4e2d","s":"\ud83d\ude00","raw":"é😀"})");
  EXPECT_EQ(o.GetText("a"), "\"\\/\b\f\n\r\t");
  // Escapes come out as UTF-8: U+00E9 takes two bytes, C3 A9, and U+4E2D takes three, E4 B8 AD.
  EXPECT_EQ(o.GetText("u"), "\xC3\xA9\xE4\xB8\xAD");
  // The two surrogate escapes join into the single code point U+1F600, four bytes long, rather
  // than becoming two characters.
  EXPECT_EQ(o.GetText("s"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(o.GetText("raw"), "\xC3\xA9\xF0\x9F\x98\x80");
  // A high surrogate without its low half stands for no character and is refused.
  EXPECT_THAT(ParseError(R"({"s":"\ud83d"})"), HasSubstr("invalid JSON"));
  // C3 opens a two-byte sequence, but the closing quote follows it, so the text is not valid
  // UTF-8.
  EXPECT_THAT(ParseError("{\"s\":\"\xC3\"}"), HasSubstr("invalid JSON"));
}

TEST_F(JsonTest, MalformedTextIsRefused) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages are matched as substrings, so a plain "invalid JSON" leaves the rest of the wording
  // open. Text of whitespace alone counts as empty, and anything after the closing brace of the
  // top-level object is refused.
  const Case cases[] = {
      {"", "JSON text is empty"},
      {"   \n", "JSON text is empty"},
      {"[1,2]", "JSON text: expected an object at the top level, found a list"},
      {"42", "JSON text: expected an object at the top level, found a number"},
      {R"("text")", "JSON text: expected an object at the top level, found a string"},
      {"null", "JSON text: expected an object at the top level, found null"},
      {R"({"x":NaN})", "invalid JSON: NaN and Infinity are not JSON numbers"},
      {R"({"x":Infinity})", "invalid JSON: NaN and Infinity are not JSON numbers"},
      {R"({"x":-Infinity})", "invalid JSON: NaN and Infinity are not JSON numbers"},
      {R"({"x":1} x)", "invalid JSON"},
      {R"({"x":1}{})", "invalid JSON"},
      {R"({"x":1)", "invalid JSON"},
      {R"({"x":[1,2})", "invalid JSON"},
      {R"({"x":"NaN",)", "invalid JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ParseError(c.text), HasSubstr(c.message));
  }
  // A NaN inside a string is no NaN token: the message names the real fault.
  EXPECT_THAT(ParseError(R"({"x":"NaN",)"), ::testing::Not(HasSubstr("NaN and Infinity")));
  // The reader stays usable after a failure.
  EXPECT_EQ(Parse(R"({"x":1})").GetFloat("x"), 1.0f);
}

TEST(JsonLimitsTest, DepthCapCountsTheTopLevelObject) {
  JsonLimits limits;
  limits.maxDepth = 4;
  JsonReader reader(limits);
  // The outer object, the object in "a" and the two lists make four levels; the number inside adds
  // none.
  EXPECT_NO_THROW(reader.Parse(R"({"a":{"b":[[1]]}})"));  // 4 levels
  try {
    reader.Parse(R"({"a":{"b":[[[1]]]}})");  // 5 levels
    // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "JSON text nests deeper than the limit of 4 levels");
  }
  // The default cap refuses a deep bracket bomb without recursing.
  JsonReader defaults;
  // The brackets are balanced and the text is well formed, so depth is the one reason to refuse
  // it.
  std::string bomb = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_THROW(defaults.Parse(bomb), Error);
}

TEST(JsonLimitsTest, TextAndListCaps) {
  JsonLimits limits;
  limits.maxTextBytes = 64;
  limits.maxListLength = 3;
  JsonReader reader(limits);
  try {
    // Blank text would otherwise be reported as empty; the size message expected here shows that
    // the length is checked first.
    reader.Parse(std::string(65, ' '));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "JSON text of 65 bytes exceeds the limit of 64 bytes");
  }
  // At 39 bytes the text fits the cap. The list of four does not fail Parse; the error waits until
  // that list is asked for, so "ok" remains readable.
  JsonObject o = reader.Parse(R"({"ok":[1,2,3],"long":{"pts":[1,2,3,4]}})");
  EXPECT_EQ(o.GetList("ok").size(), 3u);
  JsonObject inner = o.GetObject("long");
  try {
    inner.GetList("pts");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "long.pts: list of 4 elements exceeds the limit of 3");
  }
}

TEST(JsonLimitsTest, MultiMegabyteStringReadsWhole) {
  // 8 << 20 is 8,388,608 bytes, which the default limits have to admit. The fields before and
  // after the string show that the reader finds its way past it.
  std::string payload(8 << 20, 'A');
  std::string text = R"({"enable":true,"bitmap":")" + payload + R"(","isPortrait":false})";
  JsonReader reader;
  JsonObject o = reader.Parse(text);
  std::optional<std::string_view> bitmap = o.GetTextView("bitmap");
  ASSERT_TRUE(bitmap.has_value());
  EXPECT_EQ(bitmap->size(), payload.size());
  EXPECT_TRUE(o.GetBool("enable"));
  EXPECT_FALSE(o.GetBool("isPortrait"));
}

// Views made from a temporary would point at it for their error paths: the
// calls that make views are refused on temporaries at compile time.
template <class T>
concept ViewFromTemporary = requires {
  T().GetList("k");
}
|| requires { T().GetObject("k"); }
|| requires { T().Get("k"); }
|| requires { T().begin(); };
// The concept holds if even one of the four calls compiles on a temporary, so its negation
// requires that all four are refused.
static_assert(!ViewFromTemporary<JsonObject>);
template <class T>
concept ElementFromTemporary = requires {
  T().At(0);
}
|| requires { T().begin(); };
static_assert(!ElementFromTemporary<JsonList>);
template <class T>
concept ValueFromTemporary = requires {
  T().GetFloat("k");
};
// Also proves that T() itself compiles for JsonObject, so the refusal asserted above does not come
// from a missing default constructor.
static_assert(ValueFromTemporary<JsonObject>);  // plain values are fine

TEST(JsonReaderTest, ReusedReaderKeepsNoStateBetweenTexts) {
  JsonReader reader;
  // The first text is far longer than the second, so stale content would show up as an x in the
  // second object.
  EXPECT_EQ(reader.Parse(R"({"x":1,"big":")" + std::string(100000, 'q') + "\"}").GetFloat("x"),
            1.0f);
  JsonObject second = reader.Parse(R"({"y":2})");
  EXPECT_EQ(second.GetFloat("x"), 0.0f);
  EXPECT_EQ(second.GetFloat("y"), 2.0f);
}

// Host commands are parsed by a SIMD kernel, not simdjson's scalar fallback,
// on the CPUs velto ships for: a build that lost its kernel would still be
// right, only several times slower.
TEST(JsonKernel, ASimdKernelParsesOnThisCpu) {
#if defined(__aarch64__)
  EXPECT_EQ(JsonReader::Kernel(), "arm64");
#elif defined(__x86_64__)
  // simdjson picks its x86 kernel by what the CPU supports, so the name varies between machines
  // and just the scalar one is ruled out.
  EXPECT_NE(JsonReader::Kernel(), "fallback");
#else
  GTEST_SKIP() << "no SIMD kernel expected here; simdjson uses " << JsonReader::Kernel();
#endif
}

}  // namespace
}  // namespace velto
