#include "session.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/base/error.h"
#include "testing/landmark_generator.h"

namespace velto::cli {
namespace {

std::vector<SessionEntry> Read(const std::string& text, bool keepGoing = false,
                               std::vector<std::string>* warnings = nullptr) {
  std::istringstream in(text);
  return ReadSession(in, keepGoing, warnings);
}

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
  EXPECT_EQ(s[0].object, "MainController");
  EXPECT_EQ(s[0].line, 2u);
  EXPECT_EQ(s[1].object, "Other");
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

TEST(Session, MalformedLinesNameTheLineAndTheReason) {
  struct Case {
    const char* line;
    const char* reason;
  };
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
  };
  for (const Case& c : cases) {
    const std::string text = std::string("{\"t\": 0.2, \"command\": \"First\"}\n") + c.line + "\n";
    try {
      Read(text);
      ADD_FAILURE() << "accepted: " << c.line;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.line << " -> " << e.what();
    }
    std::vector<std::string> warnings;
    auto kept = Read(text, true, &warnings);
    EXPECT_EQ(kept.size(), 1u) << c.line;
    ASSERT_EQ(warnings.size(), 1u) << c.line;
    EXPECT_NE(warnings[0].find(c.reason), std::string::npos) << warnings[0];
  }
}

TEST(Session, WrittenCommandLinesReadBackExactly) {
  const std::string arg = "{\"facelandmark\": [{\"x\": 0.5}]}\n\t\x01 \xc3\xa9";
  const std::string text =
      velto::testing::SessionLine(0.1 + 0.2, "ReceiveFaceLandmark", arg) + "\n";
  auto s = Read(text);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].t, 0.1 + 0.2);
  EXPECT_EQ(s[0].command, "ReceiveFaceLandmark");
  EXPECT_EQ(s[0].arg, arg);
}

}  // namespace
}  // namespace velto::cli
