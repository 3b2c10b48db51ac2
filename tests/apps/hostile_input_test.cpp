// The velto program on input a careless or hostile user gives it: endless or
// huge files, files that are not files, and session lines that the module
// would refuse. Memory is the child's peak resident size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/vrm/vrm_import.h"
#include "support/output_folder.h"
#include "testing/landmark_generator.h"

namespace {

namespace fs = std::filesystem;
using velto_test::ChildOptions;
using velto_test::ChildResult;
using velto_test::RunVeltoChild;

constexpr size_t kLineLimit = size_t{16} << 20;
// A program that reads what it should not fails here instead of taking the
// machine's memory (sanitizers reserve far more address space than this).
constexpr size_t kAddressSpace = size_t{1} << 30;

std::string Temp(const std::string& name) { return velto_test::TestFolder().P(name); }

std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = Temp(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A file of `size` bytes that starts with `head` and is a hole after it.
std::string SparseFile(const std::string& name, const std::string& head, off_t size) {
  const std::string path = WriteFile(name, head);
  if (truncate(path.c_str(), size) != 0) ADD_FAILURE() << "cannot make " << path << " sparse";
  return path;
}

ChildOptions Guarded() {
  ChildOptions o;
  o.timeoutSeconds = 60;
  if (!velto_test::kSanitized) o.addressSpaceBytes = kAddressSpace;
  return o;
}

// What the program takes for a tiny session: the floor the bounds add to.
long BaselineRssKiB() {
  static const long baseline = [] {
    const std::string path =
        WriteFile("tiny.jsonl", "{\"t\": 0, \"command\": \"ResetCameraPosition\"}\n");
    return RunVeltoChild({"replay", "-q", path}).maxRssKiB;
  }();
  return baseline;
}

// Within a small multiple of the line limit above the tiny session's.
void ExpectBoundedMemory(const ChildResult& r, const std::string& what) {
  if (velto_test::kSanitized) return;
  const long bound = BaselineRssKiB() + static_cast<long>(4 * kLineLimit / 1024);
  EXPECT_LT(r.maxRssKiB, bound) << what << ": peak " << r.maxRssKiB << " KiB";
}

TEST(HostileSession, AnEndlessOrHugeLineIsRefusedAsSoonAsItPassesTheLimit) {
  const std::string sparse =
      SparseFile("sparse.jsonl", "{\"t\":0,\"command\":\"X\",\"arg\":\"", off_t{1} << 30);
  const std::string second = SparseFile(
      "second.jsonl", "{\"t\": 0, \"command\": \"ResetCameraPosition\"}\n{\"t\":1,\"arg\":\"",
      off_t{64} << 20);
  const struct {
    std::string path;
    const char* line;
  } cases[] = {{"/dev/zero", "line 1: "}, {sparse, "line 1: "}, {second, "line 2: "}};
  for (const auto& c : cases) {
    const ChildResult r = RunVeltoChild({"replay", "-q", c.path}, Guarded());
    EXPECT_EQ(r.exitCode, 2) << c.path << "\n" << r.output;
    EXPECT_NE(
        r.output.find(std::string(c.line) + "longer than " + std::to_string(kLineLimit) + " bytes"),
        std::string::npos)
        << c.path << "\n"
        << r.output;
    ExpectBoundedMemory(r, c.path);
    // Under --keep-going the rest of the long line is skipped, not kept (an
    // endless one would be skipped for ever).
    if (c.path == "/dev/zero") continue;
    const ChildResult k = RunVeltoChild({"replay", "-q", "--keep-going", c.path}, Guarded());
    EXPECT_EQ(k.exitCode, 0) << c.path << "\n" << k.output;
    EXPECT_NE(k.output.find("warning"), std::string::npos) << k.output;
    ExpectBoundedMemory(k, c.path + " --keep-going");
  }
}

TEST(HostileSession, ALongSessionOfOrdinaryLinesIsStreamed) {
  // 400,000 lines with a 400-byte argument: 170 MB through a pipe, at 2 ms
  // apart; a reader that kept them all would hold several times the bound.
  const std::string pad(400, 'p');
  int line = 0;
  ChildOptions o = Guarded();
  o.feed = [&](std::string& out) {
    if (line >= 400000) return false;
    for (int i = 0; i < 1000; ++i, ++line) {
      char t[32];
      std::snprintf(t, sizeof t, "%.3f", line * 0.002);
      out += std::string("{\"t\": ") + t + ", \"command\": \"ResetCameraPosition\", \"arg\": \"" +
             pad + "\"}\n";
    }
    return true;
  };
  const ChildResult r = RunVeltoChild({"replay", "-q", "/dev/stdin"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.output.substr(0, 2000);
  EXPECT_NE(r.output.find("summary: 400000 commands delivered, 0 failed"), std::string::npos)
      << r.output.substr(0, 2000);
  ExpectBoundedMemory(r, "a long session");
}

TEST(HostileInspect, FilesThatAreNotAvatarFilesAreRefusedBeforeReading) {
  const std::string dir = Temp("dir");
  fs::create_directories(dir);
  const std::string fifo = Temp("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = SparseFile("big.vrm", "glTF", off_t{2} << 30);
  for (const std::string& path : {std::string("/dev/zero"), fifo, dir, big}) {
    // The message LoadVrm's reading gives for the same path.
    std::string expected;
    try {
      velto::ParseGltfFile(path, velto::VrmLoadOptions{});
      ADD_FAILURE() << "loaded " << path;
    } catch (const std::exception& e) {
      expected = e.what();
    }
    ChildOptions o = Guarded();
    o.timeoutSeconds = 20;
    const ChildResult r = RunVeltoChild({"inspect", path}, o);
    EXPECT_FALSE(r.timedOut) << path;
    EXPECT_EQ(r.exitCode, 2) << path << "\n" << r.output;
    EXPECT_EQ(r.output, "velto inspect: " + expected + "\n") << path;
    ExpectBoundedMemory(r, path);
  }
  fs::remove(fifo);
  fs::remove(big);
}

TEST(HostileSession, ScreenAndTouchLinesTheModuleWouldRefuseAreRefusedByTheReader) {
  const struct {
    std::string line;
    const char* reason;
  } cases[] = {
      {"{\"t\": 0.5, \"screen\": [20000, 100]}", "line 2: Screen size"},
      {"{\"t\": 0.5, \"screen\": [100, 16385]}", "line 2: Screen size"},
      {[] {
         std::string touches;
         for (int i = 0; i < 1000; ++i) {
           touches += std::string(i ? "," : "") + "{\"id\": " + std::to_string(i) +
                      ", \"phase\": \"began\", \"x\": 1, \"y\": 2}";
         }
         return "{\"t\": 0.5, \"touch\": [" + touches + "]}";
       }(),
       "line 2: 1000 touches"},
      {"{\"t\": 0.5, \"touch\": [{\"id\": 3, \"phase\": \"began\", \"x\": 1, \"y\": 2}, "
       "{\"id\": 3, \"phase\": \"moved\", \"x\": 5, \"y\": 6}]}",
       "line 2: touch finger id 3 given twice"},
  };
  for (const auto& c : cases) {
    const std::string path =
        WriteFile("screen.jsonl", "{\"t\": 0, \"command\": \"ResetCameraPosition\"}\n" + c.line +
                                      "\n{\"t\": 1, \"command\": \"ResetCameraPosition\"}\n");
    ChildResult r = RunVeltoChild({"replay", "-q", path});
    EXPECT_EQ(r.exitCode, 2) << c.line.substr(0, 80) << "\n" << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    r = RunVeltoChild({"replay", "-q", "--keep-going", path});
    EXPECT_EQ(r.exitCode, 0) << c.line.substr(0, 80) << "\n" << r.output;
    EXPECT_NE(r.output.find("warning"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("summary: 2 commands delivered, 0 failed"), std::string::npos)
        << r.output;
  }
}

TEST(HostileSession, AFileOpeningWithAByteOrderMarkIsRead) {
  const std::string path =
      WriteFile("bom.jsonl", "\xEF\xBB\xBF{\"t\": 0, \"command\": \"ResetCameraPosition\"}\n");
  const ChildResult r = RunVeltoChild({"replay", "-q", path});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("summary: 1 commands delivered, 0 failed"), std::string::npos)
      << r.output;
}

TEST(HostileSession, FailedLoadsCountAsFailedInTheSummaryAndTheExitCode) {
  const std::string garbage = WriteFile("garbage.vrm", "this is no avatar");
  const struct {
    std::string arg;
    const char* failure;
  } cases[] = {{Temp("missing.vrm"), "failure: Failed to load vrm model '"},
               {garbage, "failure: Failed to load VRM model: "}};
  for (const auto& c : cases) {
    const std::string path =
        WriteFile("load.jsonl", velto::testing::SessionLine(0, "LoadVrm", c.arg) + "\n");
    const ChildResult r = RunVeltoChild({"replay", "-q", path});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("summary: 1 commands delivered, 1 failed"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(c.failure), std::string::npos) << r.output;
  }
}

TEST(HostileSession, ALongIdleReplayShowsProgressOnATerminal) {
  const std::string path = WriteFile("idle.jsonl",
                                     "{\"t\": 0, \"command\": \"ResetCameraPosition\"}\n"
                                     "{\"t\": 20, \"command\": \"ResetCameraPosition\"}\n");
  ChildOptions o;
  o.stderrTerminal = true;
  // The largest t allowed, set small: the session sits at it.
  ChildResult r = RunVeltoChild({"replay", "-q", "--max-t", "20", path}, o);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("\r["), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("/615 frames"), std::string::npos) << r.output;
  // Past the largest t, the line is refused.
  r = RunVeltoChild({"replay", "-q", "--max-t", "19.5", path}, o);
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("line 2: \"t\" must be between 0 and 19.5"), std::string::npos)
      << r.output;
  // Not on a terminal: no progress.
  r = RunVeltoChild({"replay", "-q", "--max-t", "20", path});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("frames/s"), std::string::npos) << r.output;
}

}  // namespace
