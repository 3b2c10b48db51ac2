// The avatar's motion out in the VMC protocol, received on loopback: what a
// frame says against the motion dump of its step, the bundles' size, a
// receiver that is not there, and the program's replay and play sending.
// (velto view's sending is tested with the window, in view_window_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/child_process.h"
#include "apps/sample_files.h"
#include "apps/vmc_receiver.h"
#include "avatar/scene_model.h"
#include "controller/default_scene.h"
#include "controller/main_controller.h"
#include "controller/motion_dump.h"
#include "math/quaternion.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/log.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"
#include "replay.h"
#include "support/output_folder.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"
#include "vmc_sender.h"

namespace velto::cli {
namespace {

using velto_test::ChildResult;
using velto_test::ReadFile;
using velto_test::SampleAvatarFile;
using velto_test::SampleSessionText;
using velto_test::VmcFrame;
using velto_test::VmcPose;
using velto_test::VmcReceiver;
using velto_test::WriteFile;
using namespace std::chrono_literals;

std::string Temp(const std::string& name) { return velto_test::TestFolder().P(name); }

// One line of a motion dump.
struct DumpStep {
  double t = 0;
  std::map<std::string, Vector3> bones;  // VRM 0.x names, Euler degrees
  std::map<std::string, float> expressions;
};

std::vector<DumpStep> ReadDump(const std::string& text) {
  std::vector<DumpStep> steps;
  JsonReader reader;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const JsonObject o = reader.Parse(line);
    DumpStep s;
    s.t = o.GetFloat("t");
    for (const JsonMember& m : o.GetObject("bones")) {
      std::vector<float> e;
      for (const JsonValue& v : m.value.AsList()) e.push_back(v.AsFloat());
      s.bones[std::string(m.key)] = {e.at(0), e.at(1), e.at(2)};
    }
    for (const JsonMember& m : o.GetObject("expressions")) {
      s.expressions[std::string(m.key)] = m.value.AsFloat();
    }
    steps.push_back(std::move(s));
  }
  return steps;
}

// The dump's step at time t (steps of 0.02 s, one a frame at 50 fps).
const DumpStep* StepAt(const std::vector<DumpStep>& dump, float t) {
  for (const DumpStep& s : dump) {
    if (std::abs(s.t - static_cast<double>(t)) < 1e-4) return &s;
  }
  return nullptr;
}

// A frame says what the dump says of its step: every bone the dump has, by
// its PascalCase name and no other, turned alike (quaternions against Euler
// degrees), and every preset's value.
void ExpectFrameIsStep(const VmcFrame& f, const DumpStep& d) {
  ASSERT_EQ(f.ok, 1);
  EXPECT_EQ(f.bones.size(), d.bones.size()) << "t " << f.t;
  for (const auto& [name, euler] : d.bones) {
    const VmcPose* bone = f.Bone(VmcBoneName(*ParseHumanBone(name)));
    ASSERT_NE(bone, nullptr) << name << " at t " << f.t;
    EXPECT_LT(Angle(bone->rotation, FromEuler(euler.x, euler.y, euler.z)), 0.05f)
        << name << " at t " << f.t;
  }
  for (const auto& [name, value] : d.expressions) {
    const float* sent = f.Blend(VmcPresetName(*ParseExpressionPreset(name)));
    ASSERT_NE(sent, nullptr) << name << " at t " << f.t;
    EXPECT_NEAR(*sent, std::clamp(value, 0.0f, 1.0f), 1e-5f) << name << " at t " << f.t;
  }
}

// Every datagram one bundle within the limit, and some packed near full.
void ExpectBundlesWithinTheLimit(const VmcReceiver& receiver) {
  const std::vector<size_t> sizes = receiver.datagramSizes();
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(receiver.malformed(), 0u);
  EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), VmcSender::kMaxBundleBytes);
  EXPECT_GT(*std::max_element(sizes.begin(), sizes.end()), VmcSender::kMaxBundleBytes - 100)
      << "bundles are filled, not one message each";
}

// A port nothing listens on: one the system gave a socket now closed.
int DeadPort() {
  VmcReceiver r;
  return r.port();
}

std::vector<std::string> VmcLines(const CapturedLog& log) {
  std::vector<std::string> lines;
  for (const LogLine& l : log.lines()) {
    if (l.text.rfind("vmc: ", 0) == 0) lines.push_back(l.text);
  }
  return lines;
}

// Waits for the frames still on their way once the sender is done.
std::vector<VmcFrame> Received(VmcReceiver& receiver, size_t expected) {
  receiver.WaitForFrames(expected, 5s);
  std::this_thread::sleep_for(50ms);
  return receiver.frames();
}

// The presets' names as sent, in preset order from neutral: a VRM 0.x
// avatar's and a VRM 1.0 one's.
const std::vector<std::string> kVrm0Presets = {
    "Neutral", "A",   "I",      "U",        "E",        "O",         "Blink",   "Joy",    "Angry",
    "Sorrow",  "Fun", "LookUp", "LookDown", "LookLeft", "LookRight", "Blink_L", "Blink_R"};
const std::vector<std::string> kVrm1Presets = {
    "neutral",  "aa",       "ih",        "ou",        "ee",        "oh",
    "blink",    "happy",    "angry",     "sad",       "relaxed",   "lookUp",
    "lookDown", "lookLeft", "lookRight", "blinkLeft", "blinkRight"};

TEST(VmcNames, BonesAndPresetsByTheProtocolsNames) {
  EXPECT_EQ(VmcBoneName(HumanBone::hips), "Hips");
  EXPECT_EQ(VmcBoneName(HumanBone::upperChest), "UpperChest");
  EXPECT_EQ(VmcBoneName(HumanBone::leftLittleDistal), "LeftLittleDistal");
  EXPECT_EQ(VmcBoneName(HumanBone::rightThumbIntermediate), "RightThumbIntermediate");
  EXPECT_EQ(VmcBoneName(static_cast<HumanBone>(55)), "");
  for (const bool vrm1 : {false, true}) {
    const std::vector<std::string>& presets = vrm1 ? kVrm1Presets : kVrm0Presets;
    for (int p = 1; p < kExpressionPresetCount; ++p) {
      EXPECT_EQ(VmcPresetName(static_cast<ExpressionPreset>(p), vrm1),
                presets[static_cast<size_t>(p - 1)]);
    }
    EXPECT_EQ(VmcPresetName(ExpressionPreset::unknown, vrm1), "");
  }
}

TEST(VmcSender, AnAddressThatCannotBeSentToIsRefused) {
  const struct {
    const char* address;
    const char* says;
  } cases[] = {
      {"127.0.0.1:0", "port 0 cannot be sent to"},
      {"127.0.0.1:70000", "the port must be a number"},
      {"127.0.0.1:", "the port must be a number"},
      {"::1:39539", "in brackets"},
  };
  for (const auto& c : cases) {
    try {
      VmcSender sender(c.address);
      ADD_FAILURE() << c.address << " was taken";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  std::string out;
  const ChildResult r = velto_test::RunVeltoChild({"replay", "/dev/null", "--vmc", "127.0.0.1:0"});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("velto replay: --vmc: "), std::string::npos) << r.output;
}

// The replay in this process at 50 frames a second, one step each: every
// frame received says what the dump says of its step, and where the root
// and the bones are.
TEST(VmcSender, EachStepsFrameIsWhatTheMotionDumpSaysOfIt) {
  const std::vector<SessionEntry> session = ReadSession(SampleSessionText(3));
  VmcReceiver receiver;
  std::ostringstream dump;
  struct Place {
    Vector3 root;
    Quaternion rootRotation;
    std::map<std::string, Vector3> bones;
  };
  std::map<int64_t, Place> places;  // by step
  ReplayOptions options;
  options.frameRate = 50;
  options.afterStep = [&](const SDKVelto::MainController& c, int64_t step, double time) {
    SDKVelto::MotionDump::WriteStep(dump, c, step, time);
    if (!c.anim) return;
    Place& p = places[step];
    p.root = c.AvatarRoot()->transform()->position();
    p.rootRotation = c.AvatarRoot()->transform()->rotation();
    for (HumanBone b : AllHumanBones()) {
      if (const Transform* t = c.anim->GetBoneTransform(b))
        p.bones[VmcBoneName(b)] = t->localPosition();
    }
  };
  options.outputs.push_back(OpenVmcOutput(receiver.address(), VmcPace::EachStep, nullptr));
  const ReplaySummary s = Replay(session, options);
  ASSERT_EQ(s.steps, s.frames);
  receiver.WaitForFrames(static_cast<size_t>(s.steps), 10s);
  const std::vector<DumpStep> steps = ReadDump(dump.str());
  ASSERT_EQ(steps.size(), static_cast<size_t>(s.steps));

  const std::vector<VmcFrame> frames = receiver.frames();
  size_t matched = 0, empty = 0;
  for (const VmcFrame& f : frames) {
    if (!f.Complete()) continue;
    if (f.ok == 0) {
      // Before the avatar is reported loaded: no pose, no expressions.
      EXPECT_EQ(f.types, (std::vector<std::string>{"i", "f"}));
      EXPECT_EQ(matched, 0u) << "the avatar stays loaded";
      ++empty;
      continue;
    }
    const DumpStep* d = StepAt(steps, f.t);
    ASSERT_NE(d, nullptr) << "no step at t " << f.t;
    ExpectFrameIsStep(f, *d);
    // In order: OK, T, the root, the bones, the expressions, then Apply.
    ASSERT_EQ(f.paths.size(), 3 + f.bones.size() + f.blends.size() + 1);
    EXPECT_EQ(f.paths[2], "/VMC/Ext/Root/Pos");
    EXPECT_EQ(f.paths[3], "/VMC/Ext/Bone/Pos");
    EXPECT_EQ(f.paths[3 + f.bones.size()], "/VMC/Ext/Blend/Val");
    EXPECT_EQ(f.paths.back(), "/VMC/Ext/Blend/Apply");
    EXPECT_EQ(f.roots.at(0).name, "root");
    EXPECT_EQ(f.bones.size(), static_cast<size_t>(kHumanBoneCount));
    // Every preset, and the avatar's custom expression by its own name.
    EXPECT_EQ(f.blends.size(), static_cast<size_t>(kExpressionPresetCount));
    EXPECT_NE(f.Blend("Surprise"), nullptr);

    const auto step = static_cast<int64_t>(std::lround(f.t * 50));
    const Place& p = places.at(step);
    // Where the avatar stands (the loader put it at the origin), not where
    // velto's framing lifted it to.
    EXPECT_LT(Distance(f.roots[0].position, Vector3{}), 1e-6f);
    EXPECT_GT(std::abs(p.root.y), 0.1f);
    EXPECT_LT(Angle(f.roots[0].rotation, p.rootRotation), 0.01f);
    for (const auto& [name, position] : p.bones) {
      EXPECT_LT(Distance(f.Bone(name)->position, position), 1e-6f) << name;
    }
    ++matched;
  }
  EXPECT_GT(empty, 0u) << "the first frames come before the avatar is loaded";
  // Loopback loses a datagram only when the receiver falls far behind.
  EXPECT_GE(matched + empty, frames.size() * 9 / 10);
  EXPECT_GE(frames.size(), static_cast<size_t>(s.steps) * 9 / 10);
  ExpectBundlesWithinTheLimit(receiver);
}

// At 30 frames a second a frame runs one or two of the 50 steps a second:
// each step is sent at its own time, so no two frames received share one,
// and each is the time of a step that ran.
TEST(VmcSender, EachStepIsSentAtItsOwnTime) {
  const std::vector<SessionEntry> session = ReadSession(SampleSessionText(1));
  VmcReceiver receiver;
  std::vector<int64_t> stepsRun;
  ReplayOptions options;
  options.frameRate = 30;
  options.afterStep = [&](const SDKVelto::MainController&, int64_t step, double) {
    stepsRun.push_back(step);
  };
  options.outputs.push_back(OpenVmcOutput(receiver.address(), VmcPace::EachStep, nullptr));
  const ReplaySummary s = Replay(session, options);
  ASSERT_GT(s.steps, s.frames) << "frames of two steps";
  const std::vector<VmcFrame> frames = Received(receiver, static_cast<size_t>(s.steps));
  ASSERT_GE(frames.size(), static_cast<size_t>(s.steps) * 9 / 10);
  float previous = -1;
  for (const VmcFrame& f : frames) {
    EXPECT_GT(f.t, previous) << "a time again, or out of order";
    previous = f.t;
    const auto step = static_cast<int64_t>(std::lround(f.t * 50));
    EXPECT_NEAR(f.t, static_cast<float>(step) * 0.02f, 1e-4f);
    EXPECT_TRUE(std::binary_search(stepsRun.begin(), stepsRun.end(), step)) << f.t;
  }
}

// The sample avatar as a VRM 1.0 file, written once a process.
const std::string& SampleAvatarVrm1File() {
  static const std::string path = [] {
    const std::string p = velto_test::ProcessFolder().P("sample1.vrm");
    const std::vector<uint8_t> bytes = velto::testing::MakeSampleAvatarVrm1();
    WriteFile(p, std::string(bytes.begin(), bytes.end()));
    return p;
  }();
  return path;
}

// The default scene with the sample avatar loaded and reported.
class VmcScene : public ::testing::Test {
 protected:
  virtual std::string AvatarFile() const { return SampleAvatarFile(); }
  void SetUp() override {
    store_ = NewMemoryPreferences();
    previous_ = GetPreferenceStore();
    SetPreferenceStore(store_.get());
    controller_ = SDKVelto::BuildDefaultScene(runtime_);
    runtime_.Post("MainController", "LoadVrm", AvatarFile());
    for (int i = 0; i < 5 && !controller_->anim; ++i) runtime_.Frame(1.0 / 50);
    ASSERT_TRUE(controller_->anim);
  }
  void TearDown() override { SetPreferenceStore(previous_); }

  ExpressionController& Expressions() { return *controller_->model->BlendShapeProxy(); }

  std::unique_ptr<PreferenceStore> store_;
  PreferenceStore* previous_ = nullptr;
  Runtime runtime_;
  SDKVelto::MainController* controller_ = nullptr;
};

// The sample avatar as VRM 0.x and as VRM 1.0: each sends its presets by its
// own version's names and its custom expression as it is named, and stands
// at the origin where the loader put it, whatever height velto's framing
// lifted it to.
class VmcAvatarVersions : public VmcScene, public ::testing::WithParamInterface<bool> {
 protected:
  std::string AvatarFile() const override {
    return GetParam() ? SampleAvatarVrm1File() : SampleAvatarFile();
  }
};

TEST_P(VmcAvatarVersions, PresetsGoByTheAvatarsOwnNamesAndTheRootStandsOnTheFloor) {
  const bool vrm1 = GetParam();
  Expressions().SetValue(ExpressionKey::ForPreset(ExpressionPreset::joy), 0.75f);
  Expressions().SetValue(ExpressionKey::ForPreset(ExpressionPreset::blink_l), 0.5f);
  VmcReceiver receiver;
  VmcSender sender(receiver.address());
  sender.Send(*controller_, 1.0);
  ASSERT_TRUE(receiver.WaitForFrames(1, 5s));
  for (int i = 0; i < 100 && !receiver.frames().back().applied; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  const VmcFrame f = receiver.frames().at(0);
  ASSERT_TRUE(f.Complete());
  std::vector<std::string> expected = vrm1 ? kVrm1Presets : kVrm0Presets;
  expected.push_back(vrm1 ? "surprised" : "Surprise");
  std::vector<std::string> sent;
  for (const auto& [name, value] : f.blends) sent.push_back(name);
  std::sort(expected.begin(), expected.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(*f.Blend(vrm1 ? "happy" : "Joy"), 0.75f);
  EXPECT_EQ(*f.Blend(vrm1 ? "blinkLeft" : "Blink_L"), 0.5f);

  const Transform& root = *controller_->AvatarRoot()->transform();
  EXPECT_GT(std::abs(root.position().y), 0.1f) << "velto's framing lifts the sample";
  ASSERT_EQ(f.roots.size(), 1u);
  EXPECT_LT(Distance(f.roots[0].position, Vector3{}), 1e-6f);
  EXPECT_LT(Angle(f.roots[0].rotation, root.rotation()), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Versions, VmcAvatarVersions, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Vrm1" : "Vrm0"; });

// Names from the avatar's file make messages of any size: each bundle stays
// within the limit however they fall, a message that alone would pass it is
// left out and told once, and values are sent in [0, 1].
TEST_F(VmcScene, LongNamesStayWithinTheLimitAndAHugeOneIsLeftOutOnce) {
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i)
    names.push_back("custom-" + std::to_string(i) + std::string(40 + i * 37, 'x'));
  names.push_back(std::string(1300, 'b'));  // a bundle of its own
  const std::string huge(1400, 'h');
  names.push_back(huge);
  for (const std::string& n : names) {
    ExpressionDefinition d;
    d.name = n;
    Expressions().AddExpression(std::move(d));
  }
  // A custom expression under a preset's name is not sent for it.
  ExpressionDefinition joy;
  joy.name = "Joy";
  Expressions().AddExpression(std::move(joy));
  Expressions().SetValue(ExpressionKey::ForPreset(ExpressionPreset::joy), 0.3f);
  Expressions().SetValue(names[0], 1.7f);
  Expressions().SetValue(names[1], -0.5f);
  Expressions().SetValue(names[2], std::nanf(""));
  Expressions().SetValue(names[3], 0.25f);

  VmcReceiver receiver;
  CapturedLog log;
  VmcSender sender(receiver.address());
  for (int i = 1; i <= 3; ++i) sender.Send(*controller_, i * 0.02);
  ASSERT_TRUE(receiver.WaitForFrames(3, 5s));
  // (The last bundle may still be on its way.)
  for (int i = 0; i < 100 && !receiver.frames().back().applied; ++i) {
    std::this_thread::sleep_for(10ms);
  }

  ExpectBundlesWithinTheLimit(receiver);
  EXPECT_EQ(receiver.datagramSizes().size(), sender.stats().bundles);
  EXPECT_EQ(sender.stats().frames, 3u);
  EXPECT_EQ(sender.stats().skippedMessages, 3u);
  const std::vector<VmcFrame> frames = receiver.frames();
  ASSERT_EQ(frames.size(), 3u);
  for (const VmcFrame& f : frames) {
    ASSERT_TRUE(f.Complete());
    for (size_t i = 0; i + 1 < names.size(); ++i) EXPECT_NE(f.Blend(names[i]), nullptr) << i;
    EXPECT_EQ(f.Blend(huge), nullptr);
    EXPECT_EQ(*f.Blend(names[0]), 1.0f);
    EXPECT_EQ(*f.Blend(names[1]), 0.0f);
    EXPECT_EQ(*f.Blend(names[2]), 0.0f);
    EXPECT_EQ(*f.Blend(names[3]), 0.25f);
    EXPECT_EQ(f.paths.back(), "/VMC/Ext/Blend/Apply");
    EXPECT_EQ(std::count_if(f.blends.begin(), f.blends.end(),
                            [](const auto& b) { return b.first == "Joy"; }),
              1);
    EXPECT_EQ(*f.Blend("Joy"), 0.3f) << "the preset's value";
  }
  const std::vector<std::string> told = VmcLines(log);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("does not fit a bundle of 1400 bytes"), std::string::npos) << told[0];
}

// With nothing listening the system refuses the sends (ICMP port
// unreachable on loopback): told once, then the sender rests, building
// nothing, and tries again each second; a receiver that starts late is
// reached within that second.
TEST_F(VmcScene, NothingListeningCostsNothingAndIsToldOnce) {
  const int port = DeadPort();
  CapturedLog log;
  VmcSender sender("127.0.0.1:" + std::to_string(port));
  const int frames = 500;  // 10 s
  for (int i = 1; i <= frames; ++i) sender.Send(*controller_, i * 0.02);
  const VmcStats& s = sender.stats();
  EXPECT_GE(s.failed, 5u);
  EXPECT_LE(s.failed, 11u) << "one try a second";
  EXPECT_GE(s.rested, static_cast<uint64_t>(frames) - 2 * 11);
  EXPECT_LE(s.bundles + s.failed, 11 * 8u) << "a frame's bundles at most, each second";
  std::vector<std::string> told = VmcLines(log);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("127.0.0.1:" + std::to_string(port)), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("nothing listens there"), std::string::npos) << told[0];
  EXPECT_TRUE(log.errors().empty()) << "no failure of the run";

  VmcReceiver late(port);
  for (int i = frames + 1; i <= frames + 100; ++i) sender.Send(*controller_, i * 0.02);
  ASSERT_TRUE(late.WaitForFrames(40, 5s)) << late.frames().size();
  EXPECT_GE(sender.stats().frames, 40u);
  EXPECT_EQ(VmcLines(log).size(), 1u);
}

// ---- the program -------------------------------------------------------------

TEST(VmcProgram, ReplaySendsEachStepAsItsDumpSays) {
  const std::string session = Temp("replay.jsonl"), dump = Temp("replay_dump.jsonl");
  WriteFile(session, SampleSessionText(3));
  VmcReceiver receiver;
  const ChildResult r = velto_test::RunVeltoChild(
      {"replay", session, "-q", "--fps", "50", "--dump", dump, "--vmc", receiver.address()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("vmc: sending to " + receiver.address()), std::string::npos) << r.output;
  const std::vector<DumpStep> steps = ReadDump(ReadFile(dump));
  const std::vector<VmcFrame> frames = Received(receiver, steps.size());
  size_t matched = 0;
  for (const VmcFrame& f : frames) {
    if (!f.Complete() || f.ok != 1) continue;
    const DumpStep* d = StepAt(steps, f.t);
    ASSERT_NE(d, nullptr) << "no step at t " << f.t;
    ExpectFrameIsStep(f, *d);
    ++matched;
  }
  EXPECT_GE(frames.size(), steps.size() * 9 / 10);
  EXPECT_GE(matched, steps.size() * 8 / 10);
  ExpectBundlesWithinTheLimit(receiver);
}

// Nothing listening is no failure of the run: one line says so.
TEST(VmcProgram, ReplayToNothingListeningTellsItOnceAndSucceeds) {
  const std::string session = Temp("replay_nobody.jsonl");
  WriteFile(session, SampleSessionText(3));
  const std::string address = "127.0.0.1:" + std::to_string(DeadPort());
  const ChildResult r = velto_test::RunVeltoChild({"replay", session, "--vmc", address});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string told = "info: vmc: sending to " + address + " failed: ";
  const size_t at = r.output.find(told);
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(told, at + 1), std::string::npos) << r.output;
}

TEST(VmcProgram, PlaySendsEachRenderedFrame) {
  const std::string session = Temp("play.jsonl");
  WriteFile(session, SampleSessionText(1));
  VmcReceiver receiver;
  const ChildResult r =
      velto_test::RunVeltoChild({"play", session, "-q", "--size", "48x64", "--fps", "20", "--out",
                                 Temp("play_frames"), "--vmc", receiver.address()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // 1 s and the half second after it.
  const size_t played = 30;
  ASSERT_NE(r.output.find("played: " + std::to_string(played) + " frames"), std::string::npos)
      << r.output;
  const std::vector<VmcFrame> frames = Received(receiver, played);
  EXPECT_GE(frames.size(), played * 9 / 10);
  EXPECT_LE(frames.size(), played);
  size_t loaded = 0;
  for (const VmcFrame& f : frames) {
    // A frame's time: its end, in twentieths of a second.
    const float frame = f.t * 20;
    EXPECT_NEAR(frame, std::round(frame), 1e-3f) << f.t;
    if (f.Complete() && f.ok == 1) ++loaded;
  }
  EXPECT_GE(loaded, played * 8 / 10);
  ExpectBundlesWithinTheLimit(receiver);
}

}  // namespace
}  // namespace velto::cli
