// The sample avatars' hair and ribbon swing in the frames a head turn draws:
// with the secondary motion running they trail the head and settle,
// switched off they turn rigidly with it.
#include "spring_frames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "render_fixture.h"
#include "testing/sample_avatar.h"

namespace velto::test {
namespace {

// VELTO_SPRING_FRAMES=DIR keeps the frames for a look.
void Keep(const Image& image, const std::string& name) {
  const char* dir = std::getenv("VELTO_SPRING_FRAMES");
  if (!dir || !*dir) return;
  const std::vector<uint8_t> png = EncodePng(image);
  std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

TEST_F(RenderTest, TheSamplesHairTrailsAHeadTurnOnlyWithTheSprings) {
  renderer_->Resize(160, 160);
  for (const bool vrm1 : {false, true}) {
    SCOPED_TRACE(vrm1 ? "VRM 1.0" : "VRM 0.x");
    const GltfData data{vrm1 ? testing::MakeSampleAvatarVrm1() : testing::MakeSampleAvatar()};
    const auto [on, off] = SpringFramePair(*renderer_, data);
    const std::string name = vrm1 ? "sample1" : "sample0";
    Keep(on, name + "_on");
    Keep(off, name + "_off");
    EXPECT_GT(DifferingPixels(on, off, 24), 60);
    // The hair moves on after the turn, then hangs still.
    const Image late = SpringFrame(*renderer_, data, true, 150);
    const Image later = SpringFrame(*renderer_, data, true, 200);
    Keep(late, name + "_late");
    EXPECT_GT(DifferingPixels(on, late, 24), 20);
    EXPECT_LT(DifferingPixels(late, later, 24), 5);
  }
}

}  // namespace
}  // namespace velto::test
