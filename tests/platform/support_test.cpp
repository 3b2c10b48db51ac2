/*
 * Exercises the platform layer the rest of the program stands on: log capture and number
 * formatting, reading and writing files, screen settings, and camera projection. The file tests
 * share a fixture that builds a temporary folder before each test, and they compare error messages
 * word for word, so rewording a message in the file code means changing it here too. The log,
 * screen and camera tests build their own objects and check defaults, limits and refusals. The
 * camera test works in order: its later expectations rest on the field of view, clip planes and
 * pose set earlier in the same body.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "math/matrix.h"
#include "platform/base/error.h"
#include "platform/base/files.h"
#include "platform/base/log.h"
#include "platform/scene/camera.h"
#include "platform/scene/screen.h"
#include "support/output_folder.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

TEST(Log, CapturedLogNestsAndRestores) {
  CapturedLog outer;
  Log::Info("one");
  {
    // While this inner capture lives it takes the lines in place of the outer one; the closing
    // brace ends it, and "three" reaches the outer capture again.
    CapturedLog inner;
    Log::Error("two");
    ASSERT_EQ(inner.lines().size(), 1u);
    EXPECT_EQ(inner.lines()[0].level, LogLevel::Error);
    EXPECT_EQ(inner.errors(), std::vector<std::string>{"two"});
  }
  Log::Info("three");
  EXPECT_EQ(outer.infos(), (std::vector<std::string>{"one", "three"}));
  EXPECT_TRUE(outer.errors().empty());
  // Count gives matching lines, not occurrences: "three" holds two e's but adds one.
  EXPECT_EQ(outer.Count("e"), 2u);  // "one" and "three"
  outer.Clear();
  EXPECT_TRUE(outer.lines().empty());
}

TEST(Log, FormatF2) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0.00"},
      {1.0f, "1.00"},
      {-1.5f, "-1.50"},
      {123.456f, "123.46"},
      {0.125f, "0.13"},
      {-0.125f, "-0.13"},  // halves away from zero
      {1.005f, "1.00"},
      {2.675f, "2.67"},  // floats just below the half
      {-0.001f, "0.00"},
      {-0.0f, "0.00"},
      {0.005f, "0.00"},
      {1e10f, "10000000000.00"},
      {1e30f, "1000000015047466219876688855040.00"},
      {NAN, "NaN"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
  };
  // The value is streamed because the loop shares one line, so a failure would not otherwise say
  // which float was being formatted.
  for (const auto& c : cases) EXPECT_EQ(FormatF2(c.value), c.text) << c.value;
  EXPECT_STREQ(FormatBool(true), "True");
  EXPECT_STREQ(FormatBool(false), "False");
}

TEST(Log, FormatF2IgnoresTheLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied into a string because the buffer setlocale returns may be overwritten by the next
  // setlocale call.
  std::string saved = old ? old : "C";
  // The second name is tried only if the first fails. A failed setlocale leaves the locale as it
  // was, so the skip has nothing to restore.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  // EXPECT rather than ASSERT: a failure must still reach the restore below, since the locale is
  // shared by the whole process.
  EXPECT_EQ(FormatF2(3.25f), "3.25");
  std::setlocale(LC_ALL, saved.c_str());
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "file.bin", std::ios::binary) << "hello";
    std::ofstream(dir / "empty.bin", std::ios::binary);
  }
  std::string P(const char* name) const { return (dir / name).string(); }
  // Must stay declared before dir, whose initialiser calls folder.path(); members are initialised
  // in declaration order.
  velto_test::TempFolder folder;
  fs::path dir = folder.path();
};

TEST_F(FilesTest, FileExistsOnlyForRegularFiles) {
  fs::create_symlink(dir / "file.bin", dir / "link");
  fs::create_symlink(dir / "sub", dir / "dirlink");
  // A symlink can be created without its target, which gives a link that exists while the file
  // behind it does not.
  fs::create_symlink(dir / "gone", dir / "dangling");
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {P("file.bin"), true},
      {P("empty.bin"), true},
      {P("link"), true},
      {P("sub"), false},
      {P("dirlink"), false},
      {P("dangling"), false},
      {P("missing"), false},
      {"", false},
      {P("file.bin/inside"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
}

TEST_F(FilesTest, ReadFile) {
  // The limit is inclusive: five bytes pass with a limit of 5, and the same file is refused below
  // with 4.
  std::vector<uint8_t> data = ReadFile(P("file.bin"), 5);
  EXPECT_EQ(std::string(data.begin(), data.end()), "hello");
  EXPECT_TRUE(ReadFile(P("empty.bin"), 0).empty());
  auto message = [](const std::string& path, size_t max) {
    try {
      ReadFile(path, max);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(P("file.bin"), 4),
            "'" + P("file.bin") + "' is too large: 5 bytes, the limit is 4");
  EXPECT_EQ(message(P("missing"), 100), "No file at '" + P("missing") + "'");
  EXPECT_EQ(message(P("sub"), 100), "'" + P("sub") + "' is not a regular file");
  EXPECT_EQ(message("", 100), "No file at ''");
  // Devices and FIFOs are refused at once: nothing waits for a writer.
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
  EXPECT_EQ(message(P("fifo"), 100), "'" + P("fifo") + "' is not a regular file");
  EXPECT_EQ(message("/dev/zero", 100), "'/dev/zero' is not a regular file");
  // The link is followed before the type is checked, yet the message names the path that was
  // passed, not the target.
  fs::create_symlink("/dev/zero", dir / "zero");
  EXPECT_EQ(message(P("zero"), 100), "'" + P("zero") + "' is not a regular file");
}

TEST_F(FilesTest, WriteFileReplacesOrSaysWhyNot) {
  const std::string bytes = "frame";
  auto write = [&](const std::string& path) {
    try {
      WriteFile(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("written");
  };
  EXPECT_EQ(write(P("file.bin")), "written");
  EXPECT_EQ(ReadFile(P("file.bin"), 100), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_THAT(write(P("sub")),
              ::testing::HasSubstr("Cannot write '" + P("sub") + "': Is a directory"));
  // Missing parent folders are not created by the write.
  EXPECT_THAT(write(P("gone/x.png")), ::testing::HasSubstr("No such file or directory"));
  // A full disk: the bytes fit the stream's buffer, so the failure shows only
  // when it is flushed; the device itself stays.
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(write("/dev/full"), "Writing '/dev/full' failed: No space left on device");
    EXPECT_TRUE(fs::exists("/dev/full"));
  }
}

TEST(Screen, SizeOrientationAndFrameRate) {
  Screen s(1080, 1920);
  EXPECT_EQ(s.width(), 1080);
  EXPECT_EQ(s.height(), 1920);
  EXPECT_THROW(s.SetSize(0, 10), Error);
  // The width of 10 is valid here and only the height is refused, so a width still at 1080
  // afterwards shows that neither side is stored unless both pass.
  EXPECT_THROW(s.SetSize(10, Screen::kMaxSide + 1), Error);
  EXPECT_EQ(s.width(), 1080) << "a refused size changes nothing";
  EXPECT_EQ(s.orientation(), ScreenOrientation::Portrait);
  s.SetOrientation(ScreenOrientation::LandscapeLeft);
  EXPECT_EQ(static_cast<int>(s.orientation()), 3);
  EXPECT_THROW(s.SetOrientation(static_cast<ScreenOrientation>(6)), Error);
  // 0 and 6 lie just outside the valid range of 1 to 5.
  EXPECT_THROW(s.SetOrientation(static_cast<ScreenOrientation>(0)), Error);
  for (int v = 1; v <= 5; ++v) EXPECT_TRUE(IsValidScreenOrientation(v));
  EXPECT_EQ(s.targetFrameRate(), -1);
  s.SetTargetFrameRate(30);
  EXPECT_EQ(s.targetFrameRate(), 30);
  EXPECT_THROW(s.SetTargetFrameRate(0), Error);
}

TEST(Camera, FieldOfViewAndProjection) {
  Scene scene;
  Screen screen(200, 100);
  Camera* cam = scene.CreateObject("cam")->AddComponent<Camera>();
  cam->SetScreen(&screen);
  EXPECT_FLOAT_EQ(cam->fieldOfView(), 60.0f);
  cam->SetFieldOfView(500);
  EXPECT_FLOAT_EQ(cam->fieldOfView(), 179.0f);
  // A number out of range is clamped, as 500 was to 179, but NaN has no nearest limit and throws.
  EXPECT_THROW(cam->SetFieldOfView(NAN), Error);
  // Equal planes leave no depth range, and the projection divides by far minus near.
  EXPECT_THROW(cam->SetClipPlanes(1, 1), Error);
  cam->SetFieldOfView(90);
  cam->SetClipPlanes(1, 10);

  // Looking back along -z from z = 2 (the start-up pose toward an avatar at the origin).
  cam->SetPosition({0, 1, 2});
  cam->SetRotation(FromEuler(0, 180, 0));
  EXPECT_NEAR(cam->right().x, -1, 1e-6);
  EXPECT_NEAR(cam->up().y, 1, 1e-6);
  // The look-at point lands mid-screen, (100, 50) on 200 x 100, and z holds its distance in front
  // of the camera: 2 - 0 = 2.
  Vector3 centre = cam->WorldToScreenPoint({0, 1, 0});
  EXPECT_NEAR(centre.x, 100, 1e-3);
  EXPECT_NEAR(centre.y, 50, 1e-3);
  EXPECT_NEAR(centre.z, 2, 1e-5);
  // 90 degrees vertical: a point 45 degrees up is on the top edge; the
  // camera's right (world -x) is the screen's right.
  Vector3 top = cam->WorldToScreenPoint({0, 3, 0});
  EXPECT_NEAR(top.y, 100, 1e-3);
  // At depth 2 the half height is 2 and, with an aspect of 2, the half width is 4. Half a unit to
  // the right is 0.5 / 4 of the way to the edge, so x is about 112.5.
  EXPECT_GT(cam->WorldToScreenPoint({-0.5f, 1, 0}).x, 100);

  Matrix4x4 clip = cam->ProjectionMatrix() * cam->ViewMatrix();
  // Multiplies only the z and w rows of the clip matrix and divides, giving depth in OpenGL's
  // range of -1 to 1. With the camera at z = 2, the near plane at distance 1 is world z = 1 and
  // the far plane at 10 is z = -8.
  auto ndcZ = [&](Vector3 p) {
    float z = clip(2, 0) * p.x + clip(2, 1) * p.y + clip(2, 2) * p.z + clip(2, 3);
    float w = clip(3, 0) * p.x + clip(3, 1) * p.y + clip(3, 2) * p.z + clip(3, 3);
    return z / w;
  };
  EXPECT_NEAR(ndcZ({0, 1, 1}), -1, 1e-5);  // near plane
  EXPECT_NEAR(ndcZ({0, 1, -8}), 1, 1e-5);  // far plane
}

}  // namespace
}  // namespace velto
