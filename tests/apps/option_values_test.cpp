// Option values the program must refuse as usage errors (exit code 2, the
// value named) before it runs anything: numbers that are no finite number,
// sizes that are no WIDTHxHEIGHT, empty texts that would silently turn an
// output off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "program.h"
#include "sample_files.h"
#include "support/output_folder.h"

namespace {

using ::testing::HasSubstr;

// Whether the program has the subcommand (play and view need the renderer
// and GLFW).
bool Built(const std::string& command) {
  std::string help;
  return velto_test::RunVelto(command + " --help", &help) == 0 &&
         help.find("SUBCOMMAND") == std::string::npos;
}

class OptionValues : public velto_test::OutputFolderTest {
 protected:
  void SetUp() override {
    OutputFolderTest::SetUp();
    session = P("s.jsonl");
    std::ofstream(session) << "{\"t\": 0, \"command\": \"ResetCameraPosition\", \"arg\": \"\"}\n";
  }

  // Each command with arguments that run it well, where {} stands for the
  // option and its value; view has no display, so that a value it takes
  // shows as a failure to open the window rather than a window.
  std::vector<std::pair<std::string, std::string>> Commands() const {
    return {{"replay", "replay " + session + " {}"},
            {"play", "play " + session + " --size 16x16 --out " + P("frames") + " {}"},
            {"view", "view --frames 1 {}"},
            {"make-session", "make-session " + P("m.jsonl") + " {}"},
            {"send", "send " + session + " --to 127.0.0.1:9 {}"},
            {"inspect", "inspect " + velto_test::SampleAvatarFile() + " {}"}};
  }

  // The command's line with `option` in place of {}.
  static std::string Line(std::string pattern, const std::string& option) {
    pattern.replace(pattern.find("{}"), 2, option);
    return pattern;
  }

  static int Run(const std::string& command, const std::string& line, std::string* out) {
    return velto_test::RunVelto(line, out,
                                command == "view" ? "env -u DISPLAY -u WAYLAND_DISPLAY" : "");
  }

  std::string session;
};

TEST_F(OptionValues, EveryNumericOptionRefusesNaNAndInfinities) {
  // Every numeric option of every command; @ is where the value goes.
  const std::vector<std::string> motionQuality = {
      "--filter-face @,1,1", "--filter-pose 1,@,1", "--filter-hand 1,1,@", "--max-speed @,1,1",
      "--max-speed 1,1,@",   "--loss-timeout @",    "--loss-ease @",       "--resume-speed @"};
  std::vector<std::pair<std::string, std::string>> options = {
      {"replay", "--fps @"},        {"replay", "--max-t @"}, {"play", "--fps @"},
      {"view", "--fps @"},          {"view", "--frames @"},  {"make-session", "--seconds @"},
      {"make-session", "--rate @"}, {"send", "--speed @"},   {"inspect", "--tile @"},
      {"play", "--video-timeout @"}};
  for (const char* command : {"replay", "play", "view"}) {
    for (const std::string& o : motionQuality) options.emplace_back(command, o);
  }
  for (const auto& [command, pattern] : Commands()) {
    if (!Built(command)) continue;
    for (const auto& [which, option] : options) {
      if (which != command) continue;
      for (const std::string value : {"nan", "inf", "-inf", "1e999"}) {
        std::string o = option;
        o.replace(o.find('@'), 1, value);
        std::string out;
        EXPECT_EQ(Run(command, Line(pattern, o), &out), 2) << command << " " << o << "\n" << out;
        EXPECT_THAT(out, HasSubstr(value + " ")) << command << " " << o;
      }
    }
  }
  // Nothing ran: make-session wrote no session.
  EXPECT_FALSE(std::filesystem::exists(P("m.jsonl")));
}

TEST_F(OptionValues, ASizeIsTwoWholeNumbersInRange) {
  for (const auto& [command, pattern] : Commands()) {
    if ((command != "play" && command != "view") || !Built(command)) continue;
    for (const char* size : {"0x100", "100x0", "16x16x16", "100x", "x100", "-5x100", "1.5x100",
                             "100x9000", "100X100", "100x100 "}) {
      std::string out;
      EXPECT_EQ(Run(command, Line(pattern, std::string("--size='") + size + "'"), &out), 2)
          << command << " --size='" << size << "'\n"
          << out;
      EXPECT_THAT(out, HasSubstr(std::string("'") + size + "' is not WIDTHxHEIGHT")) << command;
    }
  }
}

TEST_F(OptionValues, AnEmptyTextIsRefusedWhereLeavingTheOptionOutTurnsItOff) {
  const struct {
    const char* command;
    const char* option;
  } cases[] = {
      {"replay", "--vmc ''"}, {"replay", "--dump ''"},        {"replay", "--preferences ''"},
      {"play", "--vmc ''"},   {"play", "--avatar ''"},        {"play", "--out ''"},
      {"view", "--vmc ''"},   {"view", "--session ''"},       {"view", "--screenshot ''"},
      {"view", "''"},         {"make-session", "--avatar ''"}};
  for (const auto& [command, pattern] : Commands()) {
    if (!Built(command)) continue;
    for (const auto& c : cases) {
      if (command != c.command) continue;
      std::string out;
      EXPECT_EQ(Run(command, Line(pattern, c.option), &out), 2)
          << command << " " << c.option << "\n"
          << out;
      EXPECT_THAT(out, HasSubstr(": empty; give ")) << command << " " << c.option;
    }
  }
  // Live, an empty recording would leave the run listening without one.
  velto_test::ChildOptions o;
  o.timeoutSeconds = 20;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"replay", "--listen", "127.0.0.1:0", "--record", ""},
        std::vector<std::string>{"replay", "--listen", ""}}) {
    const velto_test::ChildResult r = velto_test::RunVeltoChild(args, o);
    EXPECT_FALSE(r.timedOut) << args.back();
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_THAT(r.output, HasSubstr(": empty; give ")) << r.output;
  }
}

}  // namespace
