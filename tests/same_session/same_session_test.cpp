// The sample avatar as VRM 0.x and as VRM 1.0 (facing the other way in
// glTF, bones with rest rotations, MToon 1.0, a lookAt) follows the same
// session the same way: the same bone rotations and expression values at
// every step and, where the renderer is built, frames within the render
// tests' tolerance. One row per kind of host command, taken from the sample
// session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "avatar/scene_model.h"
#include "controller/main_controller.h"
#include "math/quaternion.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "render/reference_image.h"
#include "replay.h"
#include "session.h"
#include "support/output_folder.h"
#include "testing/landmark_generator.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"
#ifdef VELTO_HAVE_RENDER
#include "render/offscreen_renderer.h"
#include "render/ui_overlays.h"
#endif

namespace velto::cli {
namespace {

// Sizes the per-bone arrays below, which are indexed by the HumanBone value cast to size_t.
constexpr int kBones = kHumanBoneCount;

// One avatar's pose and face after one step, copied out so that two replays run one after the
// other can be compared later. The flags and expression values start false and zero, so a step
// with no avatar yet compares equal to another such step.
struct StepState {
  std::array<bool, kBones> has{};
  std::array<Quaternion, kBones> local{};
  std::array<Vector3, kBones> position{};
  std::array<float, kExpressionPresetCount> value{}, shown{};
  float surprise = 0, surpriseShown = 0;
};

struct Played {
  // One entry per step, in replay order; the test pairs the two runs by index.
  std::vector<StepState> steps;
  std::vector<Image> frames;  // every tenth frame and the last
  uint64_t failures = 0;
};

// Reads the state from the live avatar. With no model or avatar it returns the empty state, and a
// bone without a transform keeps has false, which tells the test to skip its rotation and
// position.
StepState Capture(const SDKVelto::MainController& c) {
  StepState s;
  GameObject* avatar = c.model ? c.model->VrmModel() : nullptr;
  if (!avatar) return s;
  if (auto* skeleton = avatar->GetComponent<HumanoidSkeleton>()) {
    for (HumanBone b : AllHumanBones()) {
      if (Transform* t = skeleton->GetBoneTransform(b)) {
        const size_t i = size_t(b);
        s.has[i] = true;
        s.local[i] = t->localRotation();
        s.position[i] = t->position();
      }
    }
  }
  if (auto* x = avatar->GetComponent<ExpressionController>()) {
    for (ExpressionPreset p : AllExpressionPresets()) {
      // Both the value set and the value shown are kept, so a difference in either one is caught.
      s.value[size_t(p)] = x->GetValue(x->GetKey(p));
      s.shown[size_t(p)] = x->GetShownValue(x->GetKey(p));
    }
    // Surprise is looked up by name, apart from the preset loop, and needs its own pair of fields.
    s.surprise = x->GetValue("Surprise");
    s.surpriseShown = x->GetShownValue(ExpressionKey::ForName("Surprise"));
  }
  return s;
}

#ifdef VELTO_HAVE_RENDER
// Started on the first call and then shared by every replay in the process. A failed start is
// stored as null and not tried again, so callers must check the pointer.
OffscreenRenderer* Renderer() {
  static std::unique_ptr<OffscreenRenderer> renderer = [] {
    try {
      return std::make_unique<OffscreenRenderer>(OffscreenOptions{180, 320, 0});
    } catch (const std::exception&) {
      return std::unique_ptr<OffscreenRenderer>();
    }
  }();
  return renderer.get();
}
#endif

// The stream is flushed and closed when the function returns, so the file can be opened by the
// returned path.
std::string WriteAvatar(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = velto_test::ProcessFolder().P(name);
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// The function-local static makes and writes the file once per process, however many rows use it.
const std::string& Avatar0() {
  static const std::string path = WriteAvatar("sample0.vrm", testing::MakeSampleAvatar());
  return path;
}
const std::string& Avatar1() {
  static const std::string path = WriteAvatar("sample1.vrm", testing::MakeSampleAvatarVrm1());
  return path;
}

// Replays the lines on one avatar. The LoadVrm line goes first so that the avatar is requested
// before any command that would move it; the rest of the text is the same for both avatars.
Played Play(const std::string& avatar, const std::vector<std::string>& lines) {
  std::string text = testing::SessionLine(0, "LoadVrm", avatar) + "\n";
  for (const std::string& l : lines) text += l + "\n";
  MemoryByteSource bytes(text);
  SessionReader reader(bytes);
  Played run;
  ReplayOptions options;
  options.afterStep = [&run](const SDKVelto::MainController& c, int64_t, double) {
    run.steps.push_back(Capture(c));
  };
#ifdef VELTO_HAVE_RENDER
  UiOverlays overlays;
  int64_t frame = 0;
  options.onFrame = [&](Runtime& runtime) {
    OffscreenRenderer* r = Renderer();
    // The counter moves only when there is a renderer and a main camera, so frames without a
    // camera don't count. Of 25 counted frames, the 10th and 20th are drawn.
    if (!r || !runtime.mainCamera() || ++frame % 10 != 0) return;
    run.frames.push_back(
        r->RenderScene(runtime.scene(), *runtime.mainCamera(),
                       overlays.Build(runtime.scene(), runtime.screen(), r->width(), r->height())));
  };
#endif
  const ReplaySummary summary = Replay(reader, options);
  // Command, step and load failures are added up, so zero means that none of the three occurred.
  run.failures = summary.commandFailures + summary.stepFailures + summary.loadFailures;
  return run;
}

// An aggregate, so a row can leave out its last fields and get the strict defaults. Only the Pose
// row widens them, to 3 degrees and 5 mm.
struct CommandCase {
  const char* name;
  // Which lines of the sample session the row plays.
  std::vector<std::string> commands;
  bool touch = false;  // its touch and screen lines too
  // How far the bones may differ: float rounding (the VRM 1.0 bones' rest
  // rotations undone) and no more, but where the module itself leaves a
  // turn free, which then wanders with that rounding.
  float degrees = 0.05f;
  float metres = 1e-4f;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in its
// messages.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// Filters the sample session, keeping its order. A line is added once even if several conditions
// match it.
std::vector<std::string> SessionOf(const CommandCase& c) {
  static const std::vector<std::string> all = testing::MakeSampleSession({});
  std::vector<std::string> out;
  for (const std::string& line : all) {
    bool keep = c.touch && (line.find("\"touch\"") != std::string::npos ||
                            line.find("\"screen\"") != std::string::npos);
    for (const std::string& command : c.commands) {
      // The closing quote is part of the match, so a command whose name merely begins with this
      // one is not picked up. The match also relies on there being no space after the colon.
      keep |= line.find("\"command\":\"" + command + "\"") != std::string::npos;
    }
    if (keep) out.push_back(line);
  }
  return out;
}

class SameSession : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SameSession, BothSampleAvatarsMoveAndShowAlike) {
  const std::vector<std::string> lines = SessionOf(GetParam());
  // If none of the row's commands matched, two idle avatars would agree and the row would prove
  // nothing.
  ASSERT_FALSE(lines.empty());
  const Played a = Play(Avatar0(), lines);
  const Played b = Play(Avatar1(), lines);
  EXPECT_EQ(a.failures, 0u);
  EXPECT_EQ(b.failures, 0u);
  // Equal lengths are needed before b.steps is indexed by a's step number.
  ASSERT_EQ(a.steps.size(), b.steps.size());
  ASSERT_GT(a.steps.size(), 100u);
  float worstAngle = 0, worstMove = 0;
  int reported = 0;
  // Limits the output to the first eight differences, counted over bones and expressions together.
  // It has a side effect, so it must stay last in each condition: there it counts real differences
  // only.
  auto report = [&reported]() { return ++reported <= 8; };
  for (size_t step = 0; step < a.steps.size(); ++step) {
    const StepState& x = a.steps[step];
    const StepState& y = b.steps[step];
    for (HumanBone bone : AllHumanBones()) {
      const size_t i = size_t(bone);
      ASSERT_EQ(x.has[i], y.has[i]) << HumanBoneName(bone);
      if (!x.has[i]) continue;
      const float angle = Angle(x.local[i], y.local[i]);
      const float moved = Distance(x.position[i], y.position[i]);
      // The worst values are updated before the limit check, so the summary line covers unreported
      // differences too.
      worstAngle = std::max(worstAngle, angle);
      worstMove = std::max(worstMove, moved);
      if ((angle > GetParam().degrees || moved > GetParam().metres) && report()) {
        ADD_FAILURE() << "step " << step << ", " << HumanBoneName(bone) << ": turned " << angle
                      << " degrees and " << moved << " m apart";
      }
    }
    for (ExpressionPreset p : AllExpressionPresets()) {
      const size_t i = size_t(p);
      // Expressions are compared exactly, with no tolerance like that of the bones.
      if ((x.value[i] != y.value[i] || x.shown[i] != y.shown[i]) && report()) {
        ADD_FAILURE() << "step " << step << ", " << ExpressionPresetName(p) << ": " << x.value[i]
                      << " (shown " << x.shown[i] << ") against " << y.value[i] << " (shown "
                      << y.shown[i] << ")";
      }
    }
    if ((x.surprise != y.surprise || x.surpriseShown != y.surpriseShown) && report()) {
      ADD_FAILURE() << "step " << step << ", Surprise: " << x.surprise << " against " << y.surprise;
    }
  }
  std::cout << "[same session] " << GetParam().name << ": " << a.steps.size()
            << " steps, bones at most " << worstAngle << " degrees and " << worstMove
            << " m apart\n";
#ifdef VELTO_HAVE_RENDER
  // On CI a missing renderer is a failure; elsewhere the row is skipped. The bone and expression
  // checks have already run, and their failures still count.
  if (!Renderer()) {
    if (std::getenv("CI")) FAIL() << "EGL/OpenGL ES 3 did not start";
    GTEST_SKIP() << "no OpenGL ES 3 through EGL here";
  }
  ASSERT_EQ(a.frames.size(), b.frames.size());
  ASSERT_FALSE(a.frames.empty());
  double worstFraction = 0, worstMean = 0;
  for (size_t f = 0; f < a.frames.size(); ++f) {
    const Image& p = a.frames[f];
    const Image& q = b.frames[f];
    ASSERT_EQ(p.rgba.size(), q.rgba.size());
    size_t differing = 0;
    double sum = 0;
    // Walks four bytes per pixel. Channel differences of 0, 3, 1 and 0 give most = 3 and add 4 to
    // sum.
    for (size_t k = 0; k + 3 < p.rgba.size(); k += 4) {
      int most = 0;
      for (size_t c = 0; c < 4; ++c) {
        const int d = std::abs(int(p.rgba[k + c]) - int(q.rgba[k + c]));
        most = std::max(most, d);
        sum += d;
      }
      // Adds one when the pixel's worst channel is above the tolerance; a difference equal to it
      // is accepted.
      differing += most > test::kChannelTolerance;
    }
    const double pixels = double(p.rgba.size() / 4);
    // The fraction is per pixel, the mean per channel. With 57600 pixels, 576 differing ones give
    // 0.01, printed as 1%.
    worstFraction = std::max(worstFraction, double(differing) / pixels);
    worstMean = std::max(worstMean, sum / (pixels * 4));
    EXPECT_LE(double(differing) / pixels, test::kMaxDifferingFraction) << "frame " << f;
    EXPECT_LE(sum / (pixels * 4), test::kMaxMeanDifference) << "frame " << f;
  }
  std::cout << "[same session] " << GetParam().name << ": " << a.frames.size()
            << " frames, at most " << worstFraction * 100 << "% of the pixels differ, mean "
            << worstMean << "\n";
#endif
}

// The lambda makes each row's name the test's suffix, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, SameSession,
    ::testing::Values(CommandCase{"Face", {"ReceiveFaceLandmark"}},
                      // Arms tracked with no hand seen: both IK targets and hints drift to
                      // one rest point, the hint ends on the line to the target, and the
                      // turn of each arm about itself is left to rounding (elbows and
                      // wrists stay put).
                      CommandCase{"Pose", {"ReceivePoseLandmark"}, false, 3.0f, 5e-3f},
                      CommandCase{"Hands", {"ReceiveLeftHandLandmark", "ReceiveRightHandLandmark"}},
                      CommandCase{"View",
                                  {"SetBackground", "AddImage", "ViewControlMode", "SetHairColor",
                                   "ResetVrmPosition"},
                                  true},
                      CommandCase{
                          "Everything",
                          {"ReceiveFaceLandmark", "ReceivePoseLandmark", "ReceiveLeftHandLandmark",
                           "ReceiveRightHandLandmark", "SetBackground", "AddImage",
                           "ViewControlMode", "SetHairColor", "ResetVrmPosition"},
                          true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velto::cli
