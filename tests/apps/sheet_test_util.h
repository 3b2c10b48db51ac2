// Shared by the contact sheet tests: a fixture that skips where EGL cannot
// start (and fails on CI, where it must), and checks of a sheet's tiles.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "contact_sheet.h"
#include "platform/base/image.h"
#include "render/offscreen_renderer.h"

namespace velto::cli {

class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string error = [] {
      try {
        OffscreenRenderer probe(8, 8);
        return std::string();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    }();
    if (error.empty()) return;
    if (std::getenv("CI")) FAIL() << "EGL/OpenGL ES 3 did not start: " << error;
    GTEST_SKIP() << "no OpenGL ES 3 through EGL here (" << error << ")";
  }
};

// Dark pixels (text) in the rectangle.
inline bool HasInk(const Image& img, int x0, int y0, int w, int h, int below = 170) {
  for (int y = std::max(0, y0); y < std::min(img.height, y0 + h); ++y) {
    for (int x = std::max(0, x0); x < std::min(img.width, x0 + w); ++x) {
      const uint8_t* p = &img.rgba[(size_t(y) * size_t(img.width) + size_t(x)) * 4];
      if (p[0] < below && p[1] < below && p[2] < below) return true;
    }
  }
  return false;
}

// The tile shows more than one colour, and its label below it is written.
inline void ExpectTileDrawnAndLabelled(const Image& img, const SheetTile& t) {
  ASSERT_GT(t.size, 0);
  ASSERT_LE(t.x + t.size, img.width);
  ASSERT_LE(t.y + t.size, img.height);
  const uint8_t* first = &img.rgba[(size_t(t.y) * size_t(img.width) + size_t(t.x)) * 4];
  bool varied = false;
  for (int y = t.y; y < t.y + t.size && !varied; ++y) {
    for (int x = t.x; x < t.x + t.size && !varied; ++x) {
      const uint8_t* p = &img.rgba[(size_t(y) * size_t(img.width) + size_t(x)) * 4];
      varied =
          std::abs(p[0] - first[0]) + std::abs(p[1] - first[1]) + std::abs(p[2] - first[2]) > 30;
    }
  }
  EXPECT_TRUE(varied) << "the tile at " << t.x << ", " << t.y << " is one colour";
  EXPECT_TRUE(HasInk(img, t.x, t.y + t.size, t.size, t.size / 8)) << "no label under the tile";
}

}  // namespace velto::cli
