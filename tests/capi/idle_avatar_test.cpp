// The avatar's face as a host sees it in the frames it renders: the eyes
// stay open until a face is seen, then follow the face.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capi_fixture.h"

namespace velto::capitest {
namespace {

#ifdef VELTO_TEST_HAS_RENDER

std::string Fixture(const std::string& name) {
  std::ifstream f(std::string(VELTO_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class AvatarFace : public CapiTest {
 protected:
  // The default screen's shape, small.
  static constexpr int kWidth = 135, kHeight = 240;
  // Rows from the top down to the chin: what idle arms never reach.
  static constexpr int kFaceRows = kHeight * 45 / 100;

  void SetUp() override {
    CapiTest::SetUp();
    config_.secondary_motion = 0;  // the hair holds still
    Create(config_);
    const std::string avatar = std::string(VELTO_TEST_FIXTURES) + "/sample.vrm";
    ASSERT_EQ(velto_module_send(id_, "MainController", "LoadVrm", avatar.c_str()), VELTO_OK);
    // The load, then the frame that shows the avatar.
    Advance(0.04);
    ASSERT_EQ(recorded_.Events().back(), "vrm 1 success");
  }
  void Advance(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.02) {
      ASSERT_EQ(velto_module_advance(id_, 0.02), VELTO_OK) << velto_last_error();
    }
  }
  void SendFace(const char* fixture) {
    const std::string msg = Fixture(fixture);
    ASSERT_FALSE(msg.empty()) << fixture;
    ASSERT_EQ(velto_module_send(id_, "MainController", "ReceiveFaceLandmark", msg.c_str()),
              VELTO_OK);
  }
  std::vector<uint8_t> FaceRows() {
    std::vector<uint8_t> pixels(size_t(4) * kWidth * kHeight);
    EXPECT_EQ(velto_module_render_rgba(id_, pixels.data(), kWidth, kHeight, 4 * kWidth), VELTO_OK)
        << velto_last_error();
    pixels.resize(size_t(4) * kWidth * kFaceRows);
    return pixels;
  }
  static int Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
      n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    }
    return n;
  }
};

TEST_F(AvatarFace, EyesStayOpenUntilAFaceIsSeenThenFollowIt) {
  const std::vector<uint8_t> shown = FaceRows();
  Advance(1);
  const std::vector<uint8_t> idle = FaceRows();
  EXPECT_EQ(Differing(shown, idle), 0) << "nothing sent: the face stays as it was shown";

  SendFace("face_eyes_shut.json");
  Advance(1);
  const std::vector<uint8_t> shut = FaceRows();
  SendFace("face_eyes_open.json");
  Advance(1);
  const std::vector<uint8_t> open = FaceRows();
  const int lids = Differing(shut, open);
  EXPECT_GT(lids, 20) << "the lids close with the first face and open with the next";
  EXPECT_LT(Differing(idle, open), lids / 4) << "open eyes look as the idle avatar's";
}

#endif  // VELTO_TEST_HAS_RENDER

}  // namespace
}  // namespace velto::capitest
