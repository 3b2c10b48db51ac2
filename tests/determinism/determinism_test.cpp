// The virtual clock's promise held: a session replayed on an avatar gives the
// same motion dump (its spring joints included), byte for byte, twice in
// this process and once in another (`velto replay --dump`), and where the renderer is built the
// same last frame. The hashes are printed so that a change in them shows in the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "apps/program.h"
#include "controller/motion_dump.h"
#include "replay.h"
#include "session.h"
#include "support/output_folder.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"
#ifdef VELTO_HAVE_RENDER
#include "render/offscreen_renderer.h"
#include "render/ui_overlays.h"
#endif

namespace velto::cli {
namespace {

namespace fs = std::filesystem;

// FNV-1a, 64 bits: stable across builds and platforms, unlike std::hash.
uint64_t Hash(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}
uint64_t Hash(const std::string& s) { return Hash(s.data(), s.size()); }

std::string Hex(uint64_t h) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string TempPath(const std::string& name) { return velto_test::TestFolder().P(name); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The build's corpus folder, or VELTO_CORPUS_DIR from the environment.
fs::path CorpusDir() {
  const char* env = std::getenv("VELTO_CORPUS_DIR");
  return env && *env ? fs::path(env) : fs::path(VELTO_CORPUS_DIR);
}

#ifdef VELTO_HAVE_RENDER
// One renderer for the program: EGL start-up is the slow part. nullptr where
// EGL/OpenGL ES 3 does not start (the reason in RendererError).
std::string& RendererError() {
  static std::string error;
  return error;
}
OffscreenRenderer* Renderer() {
  static std::unique_ptr<OffscreenRenderer> renderer = [] {
    try {
      return std::make_unique<OffscreenRenderer>(OffscreenOptions{180, 320, 0});
    } catch (const std::exception& e) {
      RendererError() = e.what();
      return std::unique_ptr<OffscreenRenderer>();
    }
  }();
  return renderer.get();
}
#endif

struct Run {
  std::string dump;   // with the spring joints
  std::string plain;  // the default dump
  int64_t steps = 0;
  bool rendered = false;
  uint64_t frameHash = 0;
};

// One replay with the program's default options, its dump kept in memory
// and, where a renderer is at hand, its last frame drawn and hashed.
Run ReplayOnce(const std::vector<SessionEntry>& session) {
  Run run;
  std::ostringstream dump, plain;
  ReplayOptions options;
  options.afterStep = [&](const SDKVelto::MainController& c, int64_t step, double time) {
    SDKVelto::MotionDump::WriteStep(dump, c, step, time, true);
    SDKVelto::MotionDump::WriteStep(plain, c, step, time);
  };
#ifdef VELTO_HAVE_RENDER
  OffscreenRenderer* renderer = Renderer();
  UiOverlays overlays;
  int64_t frames = 0, frame = 0;
  options.onFrameCount = [&](int64_t n) { frames = n; };
  options.onFrame = [&](Runtime& runtime) {
    if (!renderer || ++frame != frames || !runtime.mainCamera()) return;
    const Image& image = renderer->RenderScene(
        runtime.scene(), *runtime.mainCamera(),
        overlays.Build(runtime.scene(), runtime.screen(), renderer->width(), renderer->height()));
    run.frameHash = Hash(image.rgba.data(), image.rgba.size());
    run.rendered = true;
  };
#endif
  const ReplaySummary summary = Replay(session, options);
  EXPECT_EQ(summary.commandFailures, 0u);
  EXPECT_EQ(summary.stepFailures, 0u);
  run.steps = summary.steps;
  run.dump = dump.str();
  run.plain = plain.str();
  return run;
}

// The sample session's dump on the sample avatar as the default path wrote it
// before the motion-quality options came (x86-64, where it was recorded;
// another target's libm may round differently). The options are off by
// default and must leave it byte for byte. Recorded again when each step's
// "t" became its own time instead of its frame's, every other byte the same.
#if defined(__x86_64__)
constexpr uint64_t kSampleDumpHash = 0x69bf8716a34c89b5ull;
#endif

// Writes the sample session on the avatar at avatarPath, replays it twice
// here and once in the velto program, and compares.
void ExpectRepeats(const std::string& label, const std::string& avatarPath) {
  testing::SampleSessionOptions o;
  o.avatarPath = avatarPath;
  const std::string sessionPath = TempPath(label + "_session.jsonl");
  {
    std::ofstream f(sessionPath, std::ios::binary);
    for (const std::string& line : testing::MakeSampleSession(o)) f << line << '\n';
    ASSERT_TRUE(f.flush()) << sessionPath;
  }
  FileByteSource bytes(sessionPath);
  SessionReader reader(bytes);
  std::vector<SessionEntry> session;
  while (std::optional<SessionEntry> e = reader.Next()) session.push_back(std::move(*e));

  const Run first = ReplayOnce(session);
  const Run second = ReplayOnce(session);
  ASSERT_GT(first.steps, 0);
  ASSERT_FALSE(first.dump.empty());
  EXPECT_NE(first.dump.find("\"bones\": {\"hips\""), std::string::npos) << "the avatar loaded";

  const std::string dumpPath = TempPath(label + "_dump.jsonl");
  std::string out;
  ASSERT_EQ(velto_test::RunVelto(
                "replay -q " + sessionPath + " --dump " + dumpPath + " --dump-springs", &out),
            0)
      << out;
  const std::string other = ReadFile(dumpPath);

  const uint64_t h1 = Hash(first.dump), h2 = Hash(second.dump), h3 = Hash(other);
  std::cout << "[determinism] " << label << " motion dump: " << first.steps << " steps, "
            << first.dump.size() << " bytes, fnv1a64 " << Hex(h1) << " | again " << Hex(h2)
            << " | second process " << Hex(h3) << "\n";
  EXPECT_EQ(second.steps, first.steps);
  EXPECT_EQ(h2, h1) << "a second replay in the same process moved differently";
  EXPECT_EQ(h3, h1) << "the velto program moved differently";
#if defined(__x86_64__)
  if (label == "sample") {
    EXPECT_EQ(Hex(Hash(first.plain)), Hex(kSampleDumpHash)) << "the default motion changed";
  }
#endif

#ifdef VELTO_HAVE_RENDER
  if (!Renderer()) {
    if (std::getenv("CI")) FAIL() << "EGL/OpenGL ES 3 did not start: " << RendererError();
    std::cout << "[determinism] " << label << " frame: no renderer here (" << RendererError()
              << ")\n";
  } else {
    ASSERT_TRUE(first.rendered && second.rendered);
    std::cout << "[determinism] " << label << " last frame " << Renderer()->width() << "x"
              << Renderer()->height() << ": fnv1a64 " << Hex(first.frameHash) << " | again "
              << Hex(second.frameHash) << "\n";
    EXPECT_EQ(second.frameHash, first.frameHash) << "the same pose drew differently";
  }
#else
  std::cout << "[determinism] " << label << " frame: this build has no renderer\n";
#endif
  fs::remove(sessionPath);
  fs::remove(dumpPath);
}

TEST(Determinism, TheSampleSessionOnTheSampleAvatarRepeatsExactly) {
  const std::string avatar = TempPath("sample.vrm");
  {
    const std::vector<uint8_t> bytes = testing::MakeSampleAvatar();
    std::ofstream f(avatar, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.flush()) << avatar;
  }
  ExpectRepeats("sample", avatar);
  fs::remove(avatar);
}

TEST(DeterminismCorpus, TheSampleSessionOnACorpusAvatarRepeatsExactly) {
  const fs::path avatar = CorpusDir() / "vrm" / "Godette_vrm_v4.vrm";
  if (!fs::exists(avatar)) GTEST_SKIP() << "corpus avatar " << avatar << " not found";
  ExpectRepeats("Godette", avatar.string());
}

}  // namespace
}  // namespace velto::cli
