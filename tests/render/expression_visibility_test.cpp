// Each expression of the sample avatar shows: its face drawn from the
// start-up camera, with the avatar raised so that its head is level with the
// camera as the module places it, changes visibly at value 1, and the
// emotions look different from one another.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "controller/default_scene.h"
#include "math/quaternion.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "render_fixture.h"
#include "sample_avatar_scene.h"

namespace velto::test {
namespace {

// A pixel has changed when a channel moved by more than this: about an
// eighth of the range, far above edge noise and plainly visible.
constexpr int kVisibleStep = 32;
// The frame: a quarter of the demo's 720 x 1280 in area, so the face is
// about 125 pixels wide.
constexpr int kWidth = 360, kHeight = 640;

// Pixels where the two frames differ visibly.
int Changed(const Image& a, const Image& b) { return DifferingPixels(a, b, kVisibleStep); }

struct VisibleCase {
  const char* expression;  // preset name, or a custom expression's name
  // The least share of the face's pixels that must change at value 1.
  double minShare;
};

void PrintTo(const VisibleCase& c, std::ostream* os) { *os << c.expression; }

// The face covers about 7800 pixels of the frame, so a share of 0.01 is some
// 80 pixels, a patch of 9 x 9. The emotions move brows, lids and mouth
// together and must change at least 4 % of the face (they measure 6 to
// 15 %); a full blink 3 % (5 %); one eye's blink and the gaze, whose parts
// are small, 1.5 % (2.7 to 5 %); the relaxed `neutral` 1 % (2 %); the
// mouth shapes, the smallest parts, 0.8 % (1.3 to 3.6 %). The margins absorb
// another Mesa or CPU rasterising edges a little differently.
const VisibleCase kCases[] = {
    {"neutral", 0.01},   {"a", 0.008},        {"i", 0.008},         {"u", 0.008},
    {"e", 0.008},        {"o", 0.008},        {"blink", 0.03},      {"joy", 0.04},
    {"angry", 0.04},     {"sorrow", 0.04},    {"fun", 0.04},        {"lookup", 0.015},
    {"lookdown", 0.015}, {"lookleft", 0.015}, {"lookright", 0.015}, {"blink_l", 0.015},
    {"blink_r", 0.015},  {"Surprise", 0.04},
};

class ExpressionVisibility : public RenderTest {
 protected:
  static void SetUpTestSuite() {
    RenderTest::SetUpTestSuite();
    if (!renderer_) return;
    avatar_ = new SampleAvatarScene();
    GameObject* root = avatar_->avatar.root();
    const auto* skeleton = root->GetComponent<HumanoidSkeleton>();
    const float head_y = skeleton->GetBoneTransform(HumanBone::head)->position().y;
    root->transform()->SetPosition({0, SDKVelto::kCameraStartPosition.y - head_y, 0});
    avatar_->camera->SetRotation(FromEuler(0, 180, 0));
    avatar_->camera->SetPosition(SDKVelto::kCameraStartPosition);
    avatar_->camera->SetFieldOfView(SDKVelto::kCameraStartFov);
    expressions_ = root->GetComponent<ExpressionController>();
    // The face's pixels: where drawing the Face mesh changes the frame.
    SkinnedMeshRenderer* face = nullptr;
    for (const auto& r : avatar_->avatar.renderers()) {
      if (r->name() == "Face") face = dynamic_cast<SkinnedMeshRenderer*>(r.get());
    }
    rest_ = new Image(Render());
    face->SetEnabled(false);
    faceArea_ = Changed(Render(), *rest_);
    face->SetEnabled(true);
    // Every expression drawn once, at value 1.
    shown_ = new std::map<std::string, Image>();
    for (const VisibleCase& c : kCases) {
      expressions_->ResetValues();
      expressions_->SetValue(c.expression, 1.0f);
      (*shown_)[c.expression] = Render();
    }
    expressions_->ResetValues();
  }
  static void TearDownTestSuite() {
    delete shown_;
    delete rest_;
    delete avatar_;
    shown_ = nullptr;
    rest_ = nullptr;
    avatar_ = nullptr;
  }
  void SetUp() override {
    RenderTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    ASSERT_NE(expressions_, nullptr);
    ASSERT_GT(faceArea_, 2000) << "the face is hardly in the frame";
  }

  static Image Render() {
    renderer_->Resize(kWidth, kHeight);
    renderer_->settings() = RenderSettings{};
    renderer_->settings().outlines = false;  // as the module shows the avatar
    return renderer_->RenderScene(avatar_->scene, *avatar_->camera);
  }
  static double Share(int pixels) { return double(pixels) / double(faceArea_); }

  static SampleAvatarScene* avatar_;
  static ExpressionController* expressions_;
  static Image* rest_;
  static int faceArea_;
  static std::map<std::string, Image>* shown_;
};

SampleAvatarScene* ExpressionVisibility::avatar_ = nullptr;
ExpressionController* ExpressionVisibility::expressions_ = nullptr;
Image* ExpressionVisibility::rest_ = nullptr;
int ExpressionVisibility::faceArea_ = 0;
std::map<std::string, Image>* ExpressionVisibility::shown_ = nullptr;

class EachExpression : public ExpressionVisibility,
                       public ::testing::WithParamInterface<VisibleCase> {};

TEST_P(EachExpression, ChangesAVisibleShareOfTheFace) {
  const VisibleCase c = GetParam();
  ASSERT_TRUE(expressions_->Has(std::string_view(c.expression))) << c.expression;
  const double share = Share(Changed(shown_->at(c.expression), *rest_));
  EXPECT_GE(share, c.minShare) << c.expression << " changes " << share * 100 << " % of the face ("
                               << faceArea_ << " pixels)";
  // And at value 0 the face is back at rest.
  expressions_->ResetValues();
  expressions_->SetValue(c.expression, 1.0f);
  expressions_->SetValue(c.expression, 0.0f);
  EXPECT_EQ(Changed(Render(), *rest_), 0) << c.expression << " at 0";
}

INSTANTIATE_TEST_SUITE_P(SampleAvatar, EachExpression, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VisibleCase>& info) {
                           return std::string(info.param.expression);
                         });

// The emotions the facial pass shows must not look alike: every pair
// differs in at least 4 % of the face's pixels (the closest pair, angry and
// sorrow, measures 6 %).
TEST_F(ExpressionVisibility, EmotionsDifferFromEachOther) {
  constexpr double kMinPairShare = 0.04;
  const char* const emotions[] = {"joy", "angry", "sorrow", "fun", "Surprise"};
  for (size_t i = 0; i < std::size(emotions); ++i) {
    for (size_t j = i + 1; j < std::size(emotions); ++j) {
      const double share = Share(Changed(shown_->at(emotions[i]), shown_->at(emotions[j])));
      EXPECT_GE(share, kMinPairShare) << emotions[i] << " and " << emotions[j] << " differ in "
                                      << share * 100 << " % of the face";
    }
  }
}

// The gaze pass turns the eye bones: the eyeballs turn with them, and the
// lids, on the head, stay.
TEST_F(ExpressionVisibility, TurningTheEyeBonesTurnsTheEyes) {
  const auto* skeleton = avatar_->avatar.root()->GetComponent<HumanoidSkeleton>();
  Transform* eyes[] = {skeleton->GetBoneTransform(HumanBone::leftEye),
                       skeleton->GetBoneTransform(HumanBone::rightEye)};
  for (Transform* eye : eyes) eye->SetLocalRotation(FromEuler(0, 12, 0));
  const Image turned = Render();
  for (Transform* eye : eyes) eye->SetLocalRotation(Quaternion::Identity());
  const double share = Share(Changed(turned, *rest_));
  EXPECT_GE(share, 0.015) << "turning the eye bones changes " << share * 100 << " % of the face";
  EXPECT_EQ(Changed(Render(), *rest_), 0);
}

}  // namespace
}  // namespace velto::test
