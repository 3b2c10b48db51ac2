/*
 * Checks how session text becomes a list of entries, and how written entries come back unchanged.
 * Most tests pass a whole string through Read to ReadSession; the last two drive a SessionReader
 * over a byte source, to control how the bytes arrive. A bad line throws an error that names its
 * line number, or, under keepGoing, becomes one warning and is left out. Times may not decrease
 * from line to line, so the order of the lines in a test's text matters.
 */
#include "session.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/base/error.h"
#include "testing/landmark_generator.h"

namespace velto::cli {
namespace {

// With no warnings vector the handler stays unset. The handler holds only the pointer, which is
// enough because the reading is finished when this returns.
std::vector<SessionEntry> Read(const std::string& text, bool keepGoing = false,
                               std::vector<std::string>* warnings = nullptr) {
  SessionReadOptions options;
  options.keepGoing = keepGoing;
  if (warnings) options.onWarning = [warnings](const std::string& w) { warnings->push_back(w); };
  return ReadSession(text, options);
}

// The text also mixes in a comment, a blank line, a CRLF ending, keys in another order and lines
// that share a time. None of these may lose an entry or change the order.
TEST(Session, ReadsCommandsScreensAndTouchesInFileOrder) {
  auto s = Read(
      "# a comment\n"
      "{\"t\": 0, \"command\": \"LoadVrm\", \"arg\": \"a b.vrm\"}\n"
      "\n"
      "{\"arg\": \"{\\\"x\\\": 1}\", \"t\": 0, \"object\": \"Other\", \"command\": \"C\"}\r\n"
      "{\"t\": 0.5, \"screen\": [1920, 1080]}\n"
      "{\"t\": 0.5, \"touch\": [{\"id\": 1, \"phase\": \"began\", \"x\": 10, \"y\": 20.5}]}\n"
      "{\"t\": 1, \"command\": \"ResetVrmPosition\"}\n");
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].command, "LoadVrm");
  EXPECT_EQ(s[0].arg, "a b.vrm");
  // The line gives no object, so the reader fills in this name.
  EXPECT_EQ(s[0].object, "MainController");
  EXPECT_EQ(s[0].line, 2u);
  EXPECT_EQ(s[1].object, "Other");
  // The argument is unescaped once and stays text; the JSON inside it is not parsed.
  EXPECT_EQ(s[1].arg, "{\"x\": 1}");
  EXPECT_EQ(s[2].kind, SessionEntry::Kind::Screen);
  EXPECT_EQ(s[2].screenWidth, 1920);
  EXPECT_EQ(s[3].kind, SessionEntry::Kind::Touch);
  ASSERT_EQ(s[3].touches.size(), 1u);
  EXPECT_EQ(s[3].touches[0].phase, "began");
  EXPECT_EQ(s[3].touches[0].y, 20.5f);
  EXPECT_EQ(s[4].arg, "");
  EXPECT_EQ(s[4].t, 1.0);
}

// Each bad line is put second, after a good one at 0.2 s, and read twice: once to see it throw,
// once under keepGoing to see the same reason as a warning.
TEST(Session, MalformedLinesNameTheLineAndTheReason) {
  struct Case {
    std::string line;
    const char* reason;
  };
  // Most cases use t = 5, later than the first line's 0.2, so that the time check passes and the
  // intended fault is the one reported. The case at 0.1 is in range but earlier than 0.2, so it
  // fails on order alone.
  const Case cases[] = {
      {"not json", "line 2: "},
      {"[1, 2]", "line 2: "},
      {"{\"command\": \"A\", \"arg\": \"\"}", "line 2: \"t\" must be a number"},
      {"{\"t\": \"0\", \"command\": \"A\"}", "line 2: \"t\" must be a number"},
      {"{\"t\": -1, \"command\": \"A\"}", "line 2: \"t\" must be between"},
      {"{\"t\": 0.1, \"command\": \"A\"}", "line 2: \"t\" goes back in time"},
      {"{\"t\": 5}", "line 2: missing \"command\""},
      {"{\"t\": 5, \"command\": \"\"}", "line 2: \"command\" is empty"},
      {"{\"t\": 5, \"command\": 3}", "line 2: command: expected a string"},
      {"{\"t\": 5, \"command\": \"A\", \"arg\": {\"x\": 1}}", "line 2: arg: expected a string"},
      {"{\"t\": 5, \"screen\": [0, 10]}", "line 2: screen sides must be positive"},
      {"{\"t\": 5, \"screen\": [10]}", "line 2: \"screen\" must be [width, height]"},
      {"{\"t\": 5, \"touch\": [{\"id\": 0, \"phase\": \"pressed\"}]}",
       "line 2: touch phase 'pressed' is not one of"},
      // What the screen and the touch input would refuse later.
      {"{\"t\": 5, \"screen\": [20000, 100]}", "line 2: Screen size 20000x100 is outside 1..16384"},
      {"{\"t\": 5, \"touch\": [{\"id\": 1, \"phase\": \"began\"}, {\"id\": 1, \"phase\": "
       "\"moved\"}]}",
       "line 2: touch finger id 1 given twice"},
      {"{\"t\": 5, \"touch\": [" +
           [] {
             // Makes ids 0 to 10, which is 11 touches, one over the limit. The ids all differ, so
             // the check for a finger given twice cannot be what refuses the line.
             std::string t;
             for (int i = 0; i < 11; ++i)
               t += std::string(i ? "," : "") + "{\"id\": " + std::to_string(i) +
                    ", \"phase\": \"began\"}";
             return t;
           }() +
           "]}",
       "line 2: 11 touches at once; at most 10"},
      {"\xEF\xBB\xBF{\"t\": 5, \"command\": \"A\"}",
       "line 2: a UTF-8 byte-order mark may only open the file"},
  };
  for (const Case& c : cases) {
    const std::string text = "{\"t\": 0.2, \"command\": \"First\"}\n" + c.line + "\n";
    try {
      Read(text);
      // Reached only when nothing was thrown. It records the failure and lets the loop go on to
      // the remaining cases.
      ADD_FAILURE() << "accepted: " << c.line;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.line << " -> " << e.what();
    }
    std::vector<std::string> warnings;
    auto kept = Read(text, true, &warnings);
    // Only the good first line is left: the bad one is dropped whole, not kept with part of its
    // fields.
    EXPECT_EQ(kept.size(), 1u) << c.line;
    ASSERT_EQ(warnings.size(), 1u) << c.line;
    EXPECT_NE(warnings[0].find(c.reason), std::string::npos) << warnings[0];
  }
}

TEST(Session, WrittenCommandLinesReadBackExactly) {
  // Holds what JSON must escape (quotes, a newline, a tab, a control character) together with a
  // two-byte UTF-8 character.
  const std::string arg = "{\"facelandmark\": [{\"x\": 0.5}]}\n\t\x01 \xc3\xa9";
  const std::string text =
      velto::testing::SessionLine(0.1 + 0.2, "ReceiveFaceLandmark", arg) + "\n";
  auto s = Read(text);
  ASSERT_EQ(s.size(), 1u);
  // In doubles 0.1 + 0.2 is 0.30000000000000004, not 0.3, so this exact comparison fails if the
  // writer rounds the time to a few digits.
  EXPECT_EQ(s[0].t, 0.1 + 0.2);
  EXPECT_EQ(s[0].command, "ReceiveFaceLandmark");
  EXPECT_EQ(s[0].arg, arg);
}

// The writer's lines read back as the entries they were written from, for
// every kind of line, with times and touch positions exact.
TEST(Session, FormattedEntriesReadBackAsTheSameEntries) {
  SessionEntry command;
  command.t = 1.0 / 3;
  command.object = "Other \"one\"";
  command.command = "ReceiveFaceLandmark";
  command.arg = "{\"facelandmark\": [{\"x\": 0.5}]}\n\t\b\f\x01\x1f \xc3\xa9\\";
  // Has the object and argument that the reader supplies for absent keys, so it must come back the
  // same whether or not the writer spells them out.
  SessionEntry plain = command;
  plain.object = "MainController";
  plain.arg = "";
  SessionEntry screen;
  screen.kind = SessionEntry::Kind::Screen;
  screen.t = 2.0 / 3;
  screen.screenWidth = 720;
  // 16384 is the largest side the reader accepts.
  screen.screenHeight = 16384;
  SessionEntry touch;
  touch.kind = SessionEntry::Kind::Touch;
  touch.t = 0.7;
  // A negative, a very small and a very large position need exponents or many digits, and the
  // floats are compared exactly below.
  touch.touches = {{0, "began", 0.1f, 1279.99f}, {3, "moved", -5e-7f, 1e30f}};
  // An entry with an empty touch list is valid and must come back as a touch entry, not be
  // dropped.
  SessionEntry lifted = touch;
  lifted.touches.clear();
  SessionEntry end;
  end.kind = SessionEntry::Kind::End;
  end.t = 0.1 * 9;
  // The times never decrease and the end entry comes last. The reader would refuse an earlier
  // time, and would stop at an end entry placed sooner.
  const std::vector<SessionEntry> written = {command, plain, screen, touch, lifted, end};
  std::string text;
  for (const SessionEntry& e : written) text += FormatSessionEntry(e) + "\n";
  const std::vector<SessionEntry> read = Read(text);
  ASSERT_EQ(read.size(), written.size()) << text;
  for (size_t i = 0; i < read.size(); ++i) {
    // Every field is compared for every kind, so the fields a kind does not use must also come
    // back with their default values.
    const SessionEntry &a = written[i], &b = read[i];
    EXPECT_EQ(a.kind, b.kind) << i;
    EXPECT_EQ(a.t, b.t) << i;
    EXPECT_EQ(a.object, b.object) << i;
    EXPECT_EQ(a.command, b.command) << i;
    EXPECT_EQ(a.arg, b.arg) << i;
    EXPECT_EQ(a.screenWidth, b.screenWidth) << i;
    EXPECT_EQ(a.screenHeight, b.screenHeight) << i;
    ASSERT_EQ(a.touches.size(), b.touches.size()) << i;
    for (size_t k = 0; k < a.touches.size(); ++k) {
      EXPECT_EQ(a.touches[k].id, b.touches[k].id);
      EXPECT_EQ(a.touches[k].phase, b.touches[k].phase);
      EXPECT_EQ(a.touches[k].x, b.touches[k].x);
      EXPECT_EQ(a.touches[k].y, b.touches[k].y);
    }
  }
}

TEST(Session, AnEndLineIsTheLastEntryRead) {
  const auto s = Read(
      "{\"t\": 0, \"command\": \"A\"}\n"
      "{\"t\": 2.5, \"end\": true}\n"
      "not read, so not refused\n");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].kind, SessionEntry::Kind::End);
  EXPECT_EQ(s[1].t, 2.5);
  // The value must be true itself: neither false nor the number 1 is taken as an end line.
  EXPECT_THROW(Read("{\"t\": 1, \"end\": false}\n"), SessionError);
  EXPECT_THROW(Read("{\"t\": 1, \"end\": 1}\n"), SessionError);
}

// Lines that arrive live: "t" is not read, whatever it holds, the other
// checks stay, and an end line has no place.
TEST(Session, LiveLinesTakeNoTimeFromTheLine) {
  SessionReadOptions live;
  live.timeFromArrival = true;
  const auto s = ReadSession(
      "{\"command\": \"A\"}\n"
      "{\"t\": \"soon\", \"command\": \"B\"}\n"
      "{\"t\": 1e12, \"command\": \"C\"}\n"
      "{\"t\": 1, \"command\": \"D\"}\n",
      live);
  ASSERT_EQ(s.size(), 4u);
  // The times in the lines (text, 1e12, then 1) would fail the type, range or order check if they
  // were read. Each entry keeps 0 instead.
  for (const SessionEntry& e : s) EXPECT_EQ(e.t, 0.0);
  // In order: an end line, which is refused here even with a valid time; a screen side of 0; and
  // an object that holds no entry at all.
  for (const char* bad : {"{\"t\": 5, \"end\": true}", "{\"screen\": [0, 1]}", "{}"}) {
    EXPECT_THROW(ReadSession(std::string(bad) + "\n", live), SessionError) << bad;
  }
}

TEST(Session, AByteOrderMarkMayOpenTheFile) {
  auto s = Read("\xEF\xBB\xBF{\"t\": 0, \"command\": \"A\"}\n");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].command, "A");
  // Once the mark is removed the first line is empty, and it is skipped like any blank line.
  EXPECT_EQ(Read("\xEF\xBB\xBF\n{\"t\": 0, \"command\": \"A\"}").size(), 1u) << "alone on its line";
}

// Bytes cut anywhere give the same lines as bytes read whole.
TEST(Session, LinesDoNotDependOnWhereTheBytesAreCut) {
  // The lines are 1 the comment, 2 A, 3 blank, 4 B and 5 C, which gives the numbers checked below.
  // B is longer than the 64-byte pieces, and C has to be returned though no newline ends it.
  const std::string text =
      "# head\r\n{\"t\": 0, \"command\": \"A\", \"arg\": \"x\"}\r\n\n"
      "{\"t\": 1, \"command\": \"B\", \"arg\": \"" +
      std::string(300, 'y') +
      "\"}\n"
      "{\"t\": 2, \"command\": \"C\"}";  // no newline at the end
  // One byte at a time splits every CRLF pair and every token; the full size delivers everything
  // in a single read.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, text.size()}) {
    MemoryByteSource bytes(text, piece);
    SessionReader reader(bytes);
    std::vector<SessionEntry> s;
    while (auto e = reader.Next()) s.push_back(std::move(*e));
    ASSERT_EQ(s.size(), 3u) << piece;
    EXPECT_EQ(s[0].arg, "x") << piece;
    EXPECT_EQ(s[1].arg, std::string(300, 'y')) << piece;
    EXPECT_EQ(s[1].line, 4u) << piece;
    EXPECT_EQ(s[2].command, "C") << piece;
    EXPECT_EQ(s[2].line, 5u) << piece;
  }
}

// Bytes without end and without a newline: the line is refused once it
// passes the limit, after reading little more than the limit.
class EndlessZeros : public ByteSource {
 public:
  // Fills the whole buffer and never returns 0, so the reader never sees an end of input and only
  // its own limit can stop it.
  size_t Read(char* buffer, size_t size) override {
    std::fill(buffer, buffer + size, '\0');
    read += size;
    return size;
  }
  // Total bytes handed out, which shows how far the reader went before it gave up.
  size_t read = 0;
};

TEST(Session, AnEndlessLineIsRefusedAsSoonAsItPassesTheLimit) {
  EndlessZeros zeros;
  SessionReadOptions options;
  options.limits.maxLineBytes = 1000;
  SessionReader reader(zeros, options);
  try {
    reader.Next();
    ADD_FAILURE() << "read an endless line";
  } catch (const SessionError& e) {
    EXPECT_STREQ(e.what(), "line 1: longer than 1000 bytes");
  }
  // The limit is 1000 bytes, but input is taken in pieces, so the reader may overshoot by the rest
  // of one: 64 << 10 is 65536 bytes.
  EXPECT_LE(zeros.read, size_t{64} << 10) << "one piece at most";

  // Under keep-going the rest of a long line is skipped as it comes, and the
  // next line is read.
  std::vector<std::string> warnings;
  const std::string text = "{\"t\": 0, \"command\": \"" + std::string(5000, 'L') +
                           "\"}\n{\"t\": 1, \"command\": \"Short\"}\n";
  options.keepGoing = true;
  options.onWarning = [&](const std::string& w) { warnings.push_back(w); };
  // The first line has over 5000 bytes and comes 100 at a time, so it passes the limit in the 11th
  // piece and about 40 more have to be skipped before its newline.
  MemoryByteSource bytes(text, 100);
  SessionReader skipping(bytes, options);
  const std::optional<SessionEntry> e = skipping.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->command, "Short");
  EXPECT_EQ(e->line, 2u);
  // One warning for the whole line, however many pieces it came in.
  EXPECT_EQ(warnings, std::vector<std::string>{"line 1: longer than 1000 bytes"});
  EXPECT_FALSE(skipping.Next());
}

}  // namespace
}  // namespace velto::cli
