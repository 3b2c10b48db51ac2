/*
 * Compares a rendered frame with a stored PNG, or overwrites that PNG when an environment variable
 * asks for it. A frame that fails for a missing picture or for its pixels is written to the
 * temporary directory, so it can be looked at next to the reference.
 */
#include "reference_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "render/offscreen_renderer.h"

namespace velto::test {

namespace {

std::string ReferencePath(const std::string& name) {
  return std::string(VELTO_SOURCE_DIR) + "/tests/render/reference/" + name + ".png";
}

bool Updating() {
  // Exactly "1" turns updating on; unset, "0" or "true" leave it off.
  const char* v = std::getenv("VELTO_UPDATE_REFERENCES");
  return v && std::string(v) == "1";
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector and no error, which the caller takes as a
  // missing reference.
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

void ExpectMatchesReference(const Image& frame, const std::string& name) {
  const std::string path = ReferencePath(name);
  if (Updating()) {
    WriteFileBytes(path, EncodePng(frame, 9));
    std::printf("wrote reference %s\n", path.c_str());
    return;
  }
  const std::string actual = ::testing::TempDir() + "/" + name + "-actual.png";
  const std::vector<uint8_t> bytes = ReadBytes(path);
  if (bytes.empty()) {
    WriteFileBytes(actual, EncodePng(frame, 9));
    // FAIL returns from the function, so the empty bytes are never decoded.
    FAIL() << "no reference " << path << " (this build's frame: " << actual
           << "); make it deliberately with VELTO_UPDATE_REFERENCES=1";
  }
  const Image ref = DecodeImage(bytes.data(), bytes.size());
  // Sizes must match before the loop, which uses one index for both pictures.
  ASSERT_EQ(ref.width, frame.width) << path;
  ASSERT_EQ(ref.height, frame.height) << path;
  size_t differing = 0, sum = 0;
  const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
  for (size_t i = 0; i < pixels; ++i) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) {
      const int d = std::abs(frame.rgba[i * 4 + c] - ref.rgba[i * 4 + c]);
      worst = std::max(worst, d);
      sum += d;
    }
    // A pixel counts once by its worst channel, while sum takes all four: differences of 30, 10, 0
    // and 0 add one pixel and 40.
    differing += worst > kChannelTolerance;
  }
  const double fraction = static_cast<double>(differing) / pixels;
  const double mean = static_cast<double>(sum) / (4.0 * pixels);
  // The limits catch different faults. A shift of 2 in all channels leaves the fraction at 0 but
  // gives a mean of 2, over the limit of 1.
  if (fraction > kMaxDifferingFraction || mean > kMaxMeanDifference) {
    WriteFileBytes(actual, EncodePng(frame, 9));
    ADD_FAILURE() << name << ": " << differing << " of " << pixels << " pixels differ by more than "
                  << kChannelTolerance << ", mean difference " << mean
                  << "; this build's frame: " << actual;
  }
}

}  // namespace velto::test
