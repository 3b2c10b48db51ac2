// The four landmark commands end to end: JSON text in, tracked state out,
// and every refused message leaving the state as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controller/controller_fixture.h"
#include "controller/main_controller.h"
#include "platform/base/clock.h"
#include "solvers/face_resolver.h"
#include "solvers/hand_resolver.h"
#include "solvers/pose_resolver.h"
#include "testing/landmark_generator.h"

namespace {

using SDKVelto::DataGroups;
using SDKVelto::DiscreteRotStruct;
using SDKVelto::Emotion;
using SDKVelto::FaceResolver;
using SDKVelto::HandValues;
using SDKVelto::LandMarkCoordinate;
using SDKVelto::MainController;
using velto::Vector4;
namespace gen = velto::testing;

// The refusal test compares these by address, not by text, so a command has to be named through
// these constants everywhere; a second literal with the same spelling need not compare equal.
constexpr const char* kFace = "ReceiveFaceLandmark";
constexpr const char* kPose = "ReceivePoseLandmark";
constexpr const char* kLeft = "ReceiveLeftHandLandmark";
constexpr const char* kRight = "ReceiveRightHandLandmark";

// With no arguments this is a neutral message whose phoneme index 1 reads back as Phoneme::A.
std::string FaceJson(gen::FaceParams params = {}, int phoneme = 1) {
  return gen::ToJson(gen::MakeFaceMessage(params, phoneme));
}
std::string PoseJson(gen::PoseParams params = {}) {
  return gen::ToJson(gen::MakePoseMessage(params));
}
// The hand flag is set on the by-value copy, so it overrides whatever params.right held and the
// caller's params stay as they were.
std::string HandJson(bool right, gen::HandParams params = {}) {
  params.right = right;
  return gen::ToJson(gen::MakeHandMessage(params));
}

std::vector<Vector4> HandPointsOf(bool right) {
  gen::HandParams params;
  params.right = right;
  params.curl = {10, 20, 30, 40, 50};
  return gen::MakeHandLandmarks(params);
}

// A point list as the tracker writes it; point `raw` is replaced by rawText.
std::string Points(const std::vector<Vector4>& points, int raw = -1,
                   const std::string& rawText = "") {
  // The default raw of -1 matches no index, so every point is then written from its numbers; w
  // goes out as "visibility". An empty vector gives "[]".
  std::string s = "[";
  for (size_t i = 0; i < points.size(); ++i) {
    if (i) s += ',';
    if (static_cast<int>(i) == raw) {
      s += rawText;
      continue;
    }
    const Vector4& p = points[i];
    s += "{\"x\":" + gen::FormatTrackerNumber(p.x) + ",\"y\":" + gen::FormatTrackerNumber(p.y) +
         ",\"z\":" + gen::FormatTrackerNumber(p.z) +
         ",\"visibility\":" + gen::FormatTrackerNumber(p.w) + "}";
  }
  return s + "]";
}

// Well-formed but identical points, for cases where only the number of points matters.
std::vector<Vector4> Repeat(size_t n) { return std::vector<Vector4>(n, Vector4{0.5f, 0.5f, 0, 1}); }

// Replaces the value of the first "x" after `key` with `value`.
std::string WithFirstX(std::string text, const std::string& key, const std::string& value) {
  // The text must hold the key, and the x found after it must be followed by a comma; the searches
  // are not checked. The 4 skips the characters of "x": so that only the number is cut out:
  // {"x":0.5,"y":0.5} with the value 1e40 becomes {"x":1e40,"y":0.5}.
  size_t at = text.find("\"" + key + "\"");
  at = text.find("\"x\":", at) + 4;
  const size_t end = text.find(',', at);
  return text.replace(at, end - at, value);
}

// Everything the landmark commands may write, flattened.
std::vector<float> State(const MainController& c) {
  // The order of the values is fixed and the vectors are compared exactly, so a single changed
  // float makes two snapshots differ. A new field that a landmark command writes has to be added
  // here, or the tests for refused messages cannot see a stray write to it.
  std::vector<float> s;
  auto q = [&](const velto::Quaternion& r) { s.insert(s.end(), {r.x, r.y, r.z, r.w}); };
  // The time stamp is part of the snapshot, so a message that repeats the old rotation still shows
  // once the clock has moved on.
  auto track = [&](const DiscreteRotStruct& t) {
    q(t.m_current);
    q(t.m_target);
    q(t.m_positionOffset);
    q(t.m_lastPostion);
    s.push_back(t.m_targetTime);
    s.push_back(t.m_hasFocus ? 1.0f : 0.0f);
  };
  auto pos = [&](const SDKVelto::DiscretePosStruct& p) {
    s.insert(s.end(), {p.m_target.x, p.m_target.y, p.m_target.z, p.m_targetTime, p.m_visibilty});
  };
  auto hand = [&](const HandValues& h) {
    for (const DiscreteRotStruct* t :
         {&h.Wrist, &h.IndexPip, &h.IndexDip, &h.IndexTip, &h.MiddlePip, &h.MiddleDip, &h.MiddleTip,
          &h.RingPip, &h.RingDip, &h.RingTip, &h.PinkyPip, &h.PinkyDip, &h.PinkyTip, &h.ThumbPip,
          &h.ThumbDip, &h.ThumbTip}) {
      track(*t);
    }
  };
  s.push_back(c.Face.mouthOpen);
  s.insert(s.end(), c.Face.lEyeOpen.data.begin(), c.Face.lEyeOpen.data.end());
  s.insert(s.end(), c.Face.rEyeOpen.data.begin(), c.Face.rEyeOpen.data.end());
  // The ring positions are included because a sample equal to the one it overwrites would leave
  // the data alone unchanged.
  s.push_back(static_cast<float>(c.Face.lEyeOpen.dataIndex));
  s.push_back(static_cast<float>(c.Face.rEyeOpen.dataIndex));
  s.push_back(c.Face.eyeX);
  s.push_back(static_cast<float>(c.Face.emotion));
  s.push_back(static_cast<float>(c.Face.phoneme));
  track(c.Pose.Head);
  for (const auto* p : {&c.Pose.RightShoulder, &c.Pose.RightElbow, &c.Pose.RightHand,
                        &c.Pose.LeftShoulder, &c.Pose.LeftElbow, &c.Pose.LeftHand}) {
    pos(*p);
  }
  s.push_back(c.Pose.lastLeftHandDetectTime);
  s.push_back(c.Pose.lastRightHandDetectTime);
  hand(c.LeftHand);
  hand(c.RightHand);
  // This rotation is static state of the solver, outside the controller. It is included so that a
  // message refused after a partial solve would be noticed too.
  q(FaceResolver::PreviousRotation());
  return s;
}

// Fixture for sending commands to a built scene that has already run one step. It resets the
// solver's static rotation around each test, because that value outlives the runtime.
class IntakeTest : public velto_test::ControllerTest {
 protected:
  // The base set-up comes first because it installs the preference store, which has to be in place
  // before the scene is built and takes its first step.
  void SetUp() override {
    ControllerTest::SetUp();
    FaceResolver::ResetPreviousRotationForTesting();
    Build();
    Step();  // start-up writes the settings
  }
  // The base tear-down destroys the runtime first, so nothing in the scene can change the rotation
  // again after it is reset for the next test.
  void TearDown() override {
    ControllerTest::TearDown();
    FaceResolver::ResetPreviousRotationForTesting();
  }
  // Delivers one command without running a step; true when it did not fail.
  bool Send(const std::string& command, const std::string& text) {
    // The failure count is compared before and after a frame of zero length, which hands over the
    // queued command while engine time stands still. True means only that nothing failed: a
    // message that changes no state also returns true.
    const uint64_t failures = runtime->CommandFailures();
    runtime->Post("MainController", command, text);
    runtime->Frame(0);
    return runtime->CommandFailures() == failures;
  }
  // Every part of the tracked state away from its start.
  void Prime() {
    // With values away from their start, a refused message that wrongly reset something to its
    // default would be seen. A failed ASSERT here leaves only this helper, not the calling test.
    gen::FaceParams face;
    face.yaw = 10;
    face.mouthOpen = 0.4f;
    ASSERT_TRUE(Send(kFace, FaceJson(face, 2)));
    ASSERT_TRUE(Send(kPose, PoseJson()));
    gen::HandParams curl;
    curl.curl = {20, 30, 40, 50, 60};
    ASSERT_TRUE(Send(kLeft, HandJson(false, curl)));
    ASSERT_TRUE(Send(kRight, HandJson(true, curl)));
    // These steps let the scene work on the new targets before a test takes its snapshot.
    for (int i = 0; i < 3; ++i) Step();
  }
};

// The expected values come from running the solver directly on the same points. They are compared
// exactly, so the numbers must survive the trip through JSON text without losing a bit.
TEST_F(IntakeTest, FaceMessageStoresTheSolvedValuesAndTheHeadSample) {
  gen::FaceParams params;
  params.yaw = 15;
  params.mouthOpen = 0.5f;
  params.leftEyeOpen = 0.25f;
  params.rightEyeOpen = 0.2f;
  params.irisOffset = {0.1f, 0};
  params.scores = {{"mouthSmileLeft", 60}, {"mouthSmileRight", 60}};
  // Engine time is moved on first, so that the head sample's time stamp can be told from a start
  // value of zero.
  for (int i = 0; i < 4; ++i) Step();
  ASSERT_TRUE(Send(kFace, FaceJson(params, 3)));

  std::vector<Vector4> points = gen::MakeFaceLandmarks(params);
  // The message was solved from a freshly reset rotation, so the reference solve has to start from
  // the same one.
  FaceResolver::ResetPreviousRotationForTesting();
  const DataGroups::FaceData expected = FaceResolver::Solve(SDKVelto::HolisticLandmarks(points));
  EXPECT_EQ(controller->Face.mouthOpen, expected.mouthOpen);
  EXPECT_EQ(controller->Face.lEyeOpen.data[0], *expected.lEyeOpen);
  EXPECT_EQ(controller->Face.rEyeOpen.data[0], *expected.rEyeOpen);
  EXPECT_EQ(controller->Face.eyeX, expected.eyeX);
  // The direct solve gets only the points, not the scores, so the emotion is checked against the
  // value the two smile scores of 60 should give.
  EXPECT_EQ(controller->Face.emotion, Emotion::Joy);
  EXPECT_EQ(controller->Face.phoneme, DataGroups::Phoneme::U);
  EXPECT_EQ(controller->Pose.Head.m_target, expected.neckRotation);
  EXPECT_EQ(controller->Pose.Head.m_targetTime, controller->TimeNow());
  EXPECT_GT(controller->TimeNow(), 0.0f);
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(IntakeTest, LandscapeScreensDoubleXAndZOfFacePoints) {
  gen::FaceParams params;
  params.yaw = 20;
  params.pitch = -10;
  params.mouthOpen = 0.3f;
  struct Case {
    int width, height;
    float scale;
  };
  // Only a width greater than the height counts as landscape: 1920x1080 scales by 2, while
  // 1080x1920 and the square 1000x1000 leave the points alone.
  for (const Case& c : {Case{1920, 1080, 2}, Case{1080, 1920, 1}, Case{1000, 1000, 1}}) {
    runtime->screen().SetSize(c.width, c.height);
    std::vector<Vector4> points = gen::MakeFaceLandmarks(params);
    // The reference points are scaled before solving, while the message carries them unscaled; y
    // and visibility are left out of the scaling.
    for (Vector4& p : points) {
      p.x *= c.scale;
      p.z *= c.scale;
    }
    FaceResolver::ResetPreviousRotationForTesting();
    const DataGroups::FaceData expected = FaceResolver::Solve(SDKVelto::HolisticLandmarks(points));
    // Without this second reset the command would start from the rotation the reference solve has
    // just stored.
    FaceResolver::ResetPreviousRotationForTesting();
    ASSERT_TRUE(Send(kFace, FaceJson(params)));
    EXPECT_EQ(controller->Pose.Head.m_target, expected.neckRotation) << c.width;
    EXPECT_EQ(controller->Face.mouthOpen, expected.mouthOpen) << c.width;
    EXPECT_EQ(controller->Face.eyeX, expected.eyeX) << c.width;
  }
}

TEST_F(IntakeTest, PhonemeIsStoredOnlyWithACategoryAndAnIntegralIndexOfZeroOrMore) {
  struct Case {
    const char* phoneme;  // the "phoneme" value's text
    int expected;         // -1: keeps the previous value (A)
  };
  // The category's text plays no part, and even an empty string will do, but it has to be there.
  // An index of 3.0 counts as integral and 2.5 does not; 2147483648 is one more than a signed
  // 32-bit integer holds.
  const Case cases[] = {
      {R"({"index":2,"category":"I"})", 2},
      {R"({"index":7,"category":"x"})", 7},
      {R"({"index":0,"category":""})", 0},
      {R"({"index":3.0,"category":"U"})", 3},
      {R"({"category":"N"})", 0},  // a missing or null index reads 0
      {R"({"index":null,"category":"N"})", 0},
      {R"({"index":-1,"category":"x"})", -1},
      {R"({"index":2})", -1},
      {R"({"index":2,"category":null})", -1},
      {"null", -1},
      {R"({"index":2.5,"category":"x"})", -1},
      {R"({"index":1e12,"category":"x"})", -1},
      {R"({"index":2147483648,"category":"x"})", -1},
      {R"({"index":"2","category":"x"})", -1},
      {R"({"index":true,"category":"x"})", -1},
  };
  for (const Case& c : cases) {
    // Each case starts again from A, which is 1. No case expects 1 as a stored index, so a kept
    // value cannot be mistaken for a stored one.
    ASSERT_TRUE(Send(kFace, FaceJson({}, 1)));
    ASSERT_EQ(controller->Face.phoneme, DataGroups::Phoneme::A);
    gen::FaceParams open;
    open.mouthOpen = 0.6f;
    std::string text = FaceJson(open, 0);
    // The phoneme is the last member of the generated text, so cutting at its key and appending
    // the case's value and a closing brace gives a complete message again. The comma before the
    // key stays in the part that is kept.
    text = text.substr(0, text.rfind("\"phoneme\":")) + "\"phoneme\":" + c.phoneme + "}";
    const float headTime = controller->Pose.Head.m_targetTime;
    // The time stamp check below needs engine time to advance between the two messages; sent in
    // the same instant, both would carry the same stamp.
    Step();
    ASSERT_TRUE(Send(kFace, text)) << c.phoneme;
    EXPECT_EQ(static_cast<int>(controller->Face.phoneme), c.expected < 0 ? 1 : c.expected)
        << c.phoneme;
    // The rest of the message is stored either way.
    EXPECT_GT(controller->Face.mouthOpen, 0.5f) << c.phoneme;
    EXPECT_GT(controller->Pose.Head.m_targetTime, headTime) << c.phoneme;
  }
}

TEST_F(IntakeTest, EmptyOrMissingPointListsChangeNothingAndLogNothing) {
  // The lists must leave real data untouched, so the state is first filled with values other than
  // the defaults.
  Prime();
  LandMarkCoordinate::FaceData joyWithoutPoints = gen::MakeFaceMessage({}, 2);
  joyWithoutPoints.facelandmark.clear();
  // Scores 44 and 45 at 60 would give Joy, and the phoneme is 2, so the message would visibly
  // change the state if either were handled without points.
  joyWithoutPoints.faceblendshape[44].score = joyWithoutPoints.faceblendshape[45].score = 60;
  const std::vector<std::pair<const char*, std::string>> messages = {
      {kFace, gen::ToJson(joyWithoutPoints)},
      {kFace, "{}"},
      {kFace, R"({"facelandmark":null,"faceblendshape":[{"score":60}]})"},
      {kPose, R"({"poselandmark":)" + Points(Repeat(33)) + R"(,"poseworldlandmark":[]})"},
      {kPose, "{}"},
      {kLeft, R"({"lefthandlandmark":[])" + std::string(",\"righthandlandmark\":") +
                  Points(gen::MakeHandLandmarks({})) + "}"},
      {kRight, HandJson(false)},  // a left hand's message: no right-hand points
      {kLeft, HandJson(true)},
      {kRight, "{}"},
  };
  for (int i = 0; i < 3; ++i) Step();  // engine time moves on: a detection would show
  // One snapshot serves all the messages, so a change made by any of them would also fail the
  // checks of those after it.
  const std::vector<float> stepped = State(*controller);
  for (const auto& [command, text] : messages) {
    EXPECT_TRUE(Send(command, text)) << command << " " << text.substr(0, 60);
    EXPECT_EQ(State(*controller), stepped) << command << " " << text.substr(0, 60);
  }
  EXPECT_TRUE(log.errors().empty());
}

// Left eye samples 0.3, 0.25 and 0.2 go to slots 0, 1 and 0, which leaves 0.2 and 0.25 and slot 1
// as the next to write. The right eye gets half of each. The comparison has a tolerance because
// the openness is worked out from generated points.
TEST_F(IntakeTest, EyeRingsTakeOneSampleAMessageAndWrapAfterTwo) {
  const float opens[] = {0.3f, 0.25f, 0.2f};
  for (float o : opens) {
    gen::FaceParams p;
    p.leftEyeOpen = o;
    p.rightEyeOpen = o / 2;
    ASSERT_TRUE(Send(kFace, FaceJson(p)));
  }
  const auto& l = controller->Face.lEyeOpen.data;
  const auto& r = controller->Face.rEyeOpen.data;
  EXPECT_NEAR(l[0], 0.2f, 1e-3f);  // the third overwrote the first
  EXPECT_NEAR(l[1], 0.25f, 1e-3f);
  EXPECT_NEAR(r[0], 0.1f, 1e-3f);
  EXPECT_NEAR(r[1], 0.125f, 1e-3f);
  EXPECT_EQ(controller->Face.lEyeOpen.dataIndex, 1);
}

TEST_F(IntakeTest, AShortScoreListIsNoFailure) {
  LandMarkCoordinate::FaceData m = gen::MakeFaceMessage({}, 1);
  m.faceblendshape.resize(10);
  // Starting from Sad shows that a list too short to hold the deciding scores writes Neutral,
  // rather than leaving the emotion alone.
  controller->Face.emotion = Emotion::Sad;
  ASSERT_TRUE(Send(kFace, gen::ToJson(m)));
  EXPECT_EQ(controller->Face.emotion, Emotion::Neutral);
  m.faceblendshape = gen::MakeFaceScores({});
  // 46 entries is the shortest list that still contains index 45.
  m.faceblendshape.resize(46);
  m.faceblendshape[44].score = m.faceblendshape[45].score = 51;
  ASSERT_TRUE(Send(kFace, gen::ToJson(m)));
  EXPECT_EQ(controller->Face.emotion, Emotion::Joy);
}

// The received visibility values are set apart from each other on several points, so that a sample
// filled from the wrong point would be noticed.
TEST_F(IntakeTest, PoseMessageStoresTheArmsWithTheReceivedVisibilities) {
  gen::PoseParams params;
  params.rightWristVisibility = 0.05f;  // below the threshold? the setting is 0: kept
  gen::PoseLandmarks points = gen::MakePoseLandmarks(params);
  points.world[14].w = 0.4f;
  points.world[11].w = 0.7f;
  std::vector<Vector4> world = points.world;
  const std::string text = R"({"poselandmark":)" + Points(points.image) +
                           R"(,"poseworldlandmark":)" + Points(world) + "}";
  Step();
  ASSERT_TRUE(Send(kPose, text));
  // Only the world points go into the reference solve; the image points are in the message but
  // have no part in the result.
  const DataGroups::PoseData expected =
      SDKVelto::PoseResolver::SolvePose(SDKVelto::HolisticLandmarks(world));
  struct Row {
    const SDKVelto::DiscretePosStruct& sample;
    Vector4 solved;
    int point;
  };
  const MainController& c = *controller;
  for (const Row& row :
       {Row{c.Pose.RightShoulder, expected.rShoulder, 12},
        Row{c.Pose.RightElbow, expected.rElbow, 14}, Row{c.Pose.RightHand, expected.rHand, 16},
        Row{c.Pose.LeftShoulder, expected.lShoulder, 11},
        Row{c.Pose.LeftElbow, expected.lElbow, 13}, Row{c.Pose.LeftHand, expected.lHand, 15}}) {
    EXPECT_EQ(row.sample.Target(), velto::Vector3(row.solved.x, row.solved.y, row.solved.z));
    // Visibility is checked against the received point, not the solved vector. The row's number is
    // that point's index in the list, for example 14 for the right elbow.
    EXPECT_EQ(row.sample.Visibilty(), world[row.point].w) << row.point;
    EXPECT_EQ(row.sample.m_targetTime, c.TimeNow());
  }
  EXPECT_EQ(c.Pose.RightElbow.Visibilty(), 0.4f);
}

// Point 12 arrives in RightShoulder with its coordinates unchanged, so the parsed floats can be
// read back there. A number too small for a float becomes 0 and is taken, while one too large
// refuses the message.
TEST_F(IntakeTest, NumbersReadAsTheNearestFloatOrFailClearly) {
  const std::vector<Vector4> world = gen::MakePoseLandmarks({}).world;
  auto send = [&](const std::string& point12) {
    return Send(kPose, R"({"poseworldlandmark":)" + Points(world, 12, point12) + "}");
  };
  // The long fraction has more digits than a float can hold, and 4294967296 is one more than an
  // unsigned 32-bit integer can hold; both must be read as floating-point values.
  ASSERT_TRUE(
      send(R"({"x":0.12345678901234567890123,"y":1.5e-1,"z":-2E+0,"visibility":4294967296})"));
  EXPECT_EQ(controller->Pose.RightShoulder.Target(), velto::Vector3(0.12345679f, 0.15f, -2.0f));
  EXPECT_EQ(controller->Pose.RightShoulder.Visibilty(), 4294967296.0f);
  // 24 nines round up to exactly 1, and 1e-50 lies below the smallest float and reads as 0.
  ASSERT_TRUE(
      send(R"({"x":0.999999999999999999999999,"y":12345678901234,"z":-0.0,"visibility":1e-50})"));
  EXPECT_EQ(controller->Pose.RightShoulder.Target(), velto::Vector3(1.0f, 12345678901234.0f, 0));
  EXPECT_EQ(controller->Pose.RightShoulder.Visibilty(), 0.0f);

  const std::vector<float> before = State(*controller);
  log.Clear();
  // The 30-digit integer is about 1.2e29, which is within float range, yet it is expected to be
  // refused as well. The other two lie outside the range: -3.5e38 is just past the limit of about
  // -3.4e38.
  EXPECT_FALSE(send(R"({"x":123456789012345678901234567890,"y":0,"z":0,"visibility":1})"));
  EXPECT_FALSE(send(R"({"x":1e40,"y":0,"z":0,"visibility":1})"));
  EXPECT_FALSE(send(R"({"x":0,"y":0,"z":0,"visibility":-3.5e38})"));
  EXPECT_EQ(State(*controller), before);
  const std::vector<std::string> errors = log.errors();
  // The count is asserted so that the loop below cannot pass by having too few lines to look at.
  ASSERT_EQ(errors.size(), 3u);
  for (const std::string& e : errors) {
    EXPECT_NE(e.find(kPose), std::string::npos) << e;
    EXPECT_NE(e.find("range"), std::string::npos) << e;
  }
}

TEST_F(IntakeTest, HandMessagesStampEngineTimeForDetectionAndTrackerTimeForSamples) {
  // A tracker clock apart from engine time shows which clock went where.
  runtime.reset();
  // The expected sample time of 42 is the time since the clock's starting reading. The large start
  // value would show up in the samples if the raw reading were stored.
  velto::ManualClock tracker(5'000'000'000);
  SDKVelto::ControllerEnvironment env;
  env.trackerClock = &tracker;
  Build(env);
  Step();
  for (int i = 0; i < 10; ++i) Step();
  // After this the tracker clock has moved on by 42 seconds while engine time has not, so a stamp
  // taken from the wrong clock fails one of the two checks.
  tracker.AdvanceSeconds(42);
  gen::HandParams params;
  params.curl = {10, 45, 45, 45, 45};
  for (const bool right : {false, true}) {
    ASSERT_TRUE(Send(right ? kRight : kLeft, HandJson(right, params)));
    const float detect =
        right ? controller->Pose.lastRightHandDetectTime : controller->Pose.lastLeftHandDetectTime;
    EXPECT_EQ(detect, runtime->Time());
    const HandValues& hand = right ? controller->RightHand : controller->LeftHand;
    EXPECT_EQ(hand.Wrist.m_targetTime, 42.0f);
    // The hand flag is set on a copy here, as HandJson does for its own, so that the reference
    // points describe the same hand as the message.
    std::vector<Vector4> points = gen::MakeHandLandmarks([&] {
      gen::HandParams p = params;
      p.right = right;
      return p;
    }());
    const DataGroups::HandData solved =
        right ? SDKVelto::HandResolver::SolveRightHand(SDKVelto::HolisticLandmarks(points))
              : SDKVelto::HandResolver::SolveLeftHand(SDKVelto::HolisticLandmarks(points));
    EXPECT_EQ(hand.Wrist.m_target, solved.Wrist);
    // The names are shifted by one joint: the solver's IndexFingerMCP is stored in the IndexPip
    // track.
    EXPECT_EQ(hand.IndexPip.m_target, solved.IndexFingerMCP);
  }
  // Both messages were delivered in frames of zero length, so they share one engine time.
  EXPECT_EQ(controller->Pose.lastLeftHandDetectTime, controller->Pose.lastRightHandDetectTime);
  // A detection still counts after 0.25 seconds and no longer after 0.31, so the window ends
  // somewhere between the two.
  EXPECT_TRUE(controller->Pose.IsLeftHandDetect(runtime->Time() + 0.25f));
  EXPECT_FALSE(controller->Pose.IsLeftHandDetect(runtime->Time() + 0.31f));
}

TEST_F(IntakeTest, ACommandChecksOnlyTheListItReads) {
  // What a command does not read cannot refuse it: the other hand's list, or
  // the pose's image points, may hold anything a well-formed text holds.
  const std::string unread[] = {
      R"([{"x":0.5,"y":0.5,"z":0,"visibility":1e39}])",
      R"([{"x":"left","y":true}])",
      R"({"not":"a list"})",
      Points(Repeat(5000)),
  };
  // Each unread list above would be refused in the place a command reads: a number past float
  // range, wrong value types, an object for a list, and far too many points. Here it sits under
  // the other key, beside a good list.
  const struct {
    const char* command;
    const char* key;
    const char* other;
    std::string points;
  } commands[] = {
      {kRight, "righthandlandmark", "lefthandlandmark", Points(HandPointsOf(true))},
      {kLeft, "lefthandlandmark", "righthandlandmark", Points(HandPointsOf(false))},
      {kPose, "poseworldlandmark", "poselandmark", Points(gen::MakePoseLandmarks({}).world)},
  };
  for (const auto& c : commands) {
    for (const std::string& other : unread) {
      // The same points are sent several times, so time has to pass before each message; otherwise
      // the later ones could store what is already there and the check for a change would fail.
      runtime->Frame(0.5);
      const std::vector<float> before = State(*controller);
      const std::string text =
          std::string("{\"") + c.other + "\":" + other + ",\"" + c.key + "\":" + c.points + "}";
      log.Clear();
      EXPECT_TRUE(Send(c.command, text)) << c.command << " with " << other.substr(0, 60);
      // The streamed text is evaluated only when the check fails, so front() is never called on an
      // empty list.
      EXPECT_TRUE(log.errors().empty()) << log.errors().front();
      EXPECT_NE(State(*controller), before) << c.command;
    }
    // The text must still be well-formed JSON.
    const std::string broken =
        std::string("{\"") + c.other + "\":[{\"x\":0.5,,}],\"" + c.key + "\":" + c.points + "}";
    // The doubled comma is in the unread list, yet the whole text is refused: it is parsed as one
    // document before a list is picked from it.
    EXPECT_FALSE(Send(c.command, broken)) << c.command;
  }
}

// ---- refused messages -------------------------------------------------------

struct BadCase {
  // The name is more than a label. The test picks out the hand-only cases by the words "hand
  // point" in it, so renaming a case can change which commands it runs for.
  const char* name;
  // The command's text, made from the command's list key and a good text.
  std::string (*make)(const std::string& key, const std::string& good);
  // Left null, the case runs for every command, apart from the hand cases chosen by name.
  const char* only = nullptr;  // a single command, or every one
};

// Built once and shared, so a case that needs a different number of points has to work on a copy.
const std::vector<Vector4>& HandPoints() {
  static const std::vector<Vector4> points = gen::MakeHandLandmarks({});
  return points;
}

const BadCase kBadCases[] = {
    {"not JSON", [](const std::string&, const std::string&) { return std::string("hello"); }},
    {"empty text", [](const std::string&, const std::string&) { return std::string(); }},
    {"a list", [](const std::string&, const std::string&) { return std::string("[1,2]"); }},
    {"a string", [](const std::string&, const std::string&) { return std::string("\"{}\""); }},
    {"truncated",
     [](const std::string&, const std::string& g) { return g.substr(0, g.size() - 7); }},
    {"trailing text", [](const std::string&, const std::string& g) { return g + "{}"; }},
    {"string for a number",
     [](const std::string& k, const std::string& g) { return WithFirstX(g, k, "\"0.5\""); }},
    {"list for a number",
     [](const std::string& k, const std::string& g) { return WithFirstX(g, k, "[0.5]"); }},
    {"object for a list",
     [](const std::string& k, const std::string&) {
       return "{\"" + k + "\":{\"x\":0.5,\"y\":0.5,\"z\":0,\"visibility\":1}}";
     }},
    {"number for a point",
     [](const std::string& k, const std::string&) { return "{\"" + k + "\":[0.5,0.5]}"; }},
    {"1e40", [](const std::string& k, const std::string& g) { return WithFirstX(g, k, "1e40"); }},
    {"-1e39", [](const std::string& k, const std::string& g) { return WithFirstX(g, k, "-1e39"); }},
    {"NaN token",
     [](const std::string& k, const std::string& g) { return WithFirstX(g, k, "NaN"); }},
    {"Infinity token",
     [](const std::string& k, const std::string& g) { return WithFirstX(g, k, "Infinity"); }},
    {"over the text cap",
     [](const std::string&, const std::string& g) {
       // The closing brace is removed, a member with 1048576 letters is added and the brace is put
       // back. The text stays well-formed and its points are good, so only its length can cause
       // the refusal.
       return g.substr(0, g.size() - 1) + ",\"pad\":\"" + std::string(size_t{1} << 20, 'a') + "\"}";
     }},
    {"over the point cap",
     [](const std::string& k, const std::string&) {
       return "{\"" + k + "\":" + Points(Repeat(1025)) + "}";
     }},
    {"nested too deep",
     [](const std::string& k, const std::string&) {
       // An empty point list alone is accepted and changes nothing, so the 40 nested lists under a
       // key that no command reads are what gets this text refused.
       return "{\"" + k + "\":[],\"deep\":" + std::string(40, '[') + std::string(40, ']') + "}";
     }},
    {"473 face points",
     [](const std::string& k, const std::string&) {
       // Far fewer points than in the general case above, which shows that the face list has a
       // lower limit of its own.
       return "{\"" + k + "\":" + Points(Repeat(473)) + "}";
     },
     kFace},
    {"257 scores",
     [](const std::string&, const std::string& g) {
       std::string scores = "[";
       for (int i = 0; i < 257; ++i) scores += std::string(i ? "," : "") + "{\"score\":0.5}";
       std::string t = g;
       // The key with its quotes and colon is 17 characters long, so this lands on the opening
       // bracket. The first closing bracket after it ends the list, because the scores contain no
       // lists themselves.
       const size_t at = t.find("\"faceblendshape\":") + 17;
       return t.replace(at, t.find(']', at) + 1 - at, scores + "]");
     },
     kFace},
    {"string score",
     [](const std::string&, const std::string& g) {
       std::string t = g;
       const size_t at = t.find("\"score\":") + 8;
       // The value is replaced up to the closing brace, which works because the score is the last
       // member of its object.
       return t.replace(at, t.find('}', at) - at, "\"high\"");
     },
     kFace},
    {"numeric category",
     [](const std::string&, const std::string& g) {
       std::string t = g;
       // The index is good and only the category has the wrong type. A missing or null category
       // merely keeps the old phoneme, but a number here refuses the whole message.
       return t.substr(0, t.rfind("\"phoneme\":")) + R"("phoneme":{"index":1,"category":5}})";
     },
     kFace},
    {"a face point scaled past float range",
     [](const std::string& k, const std::string& g) { return WithFirstX(g, k, "3e38"); }, kFace},
    {"16 pose points",
     [](const std::string& k, const std::string&) {
       // The arms need points 11 to 16, and a list of 16 ends at index 15, so the right hand's
       // point is missing.
       return "{\"" + k + "\":" + Points(Repeat(16)) + "}";
     },
     kPose},
    {"20 hand points",
     [](const std::string& k, const std::string&) {
       std::vector<Vector4> p = HandPoints();
       p.pop_back();
       return "{\"" + k + "\":" + Points(p) + "}";
     }},
    {"22 hand points",
     [](const std::string& k, const std::string&) {
       std::vector<Vector4> p = HandPoints();
       p.push_back(p.back());
       return "{\"" + k + "\":" + Points(p) + "}";
     }},
    {"1 hand point",
     [](const std::string& k, const std::string&) {
       return "{\"" + k + "\":" + Points(Repeat(1)) + "}";
     }},
};

// Each bad text is built from the command's own good message, which is then sent unchanged to show
// that the refusal left the command working.
TEST_F(IntakeTest, RefusedMessagesLogOneLineStoreNothingAndTheNextMessageWorks) {
  // 3e38 fits in a float, whose limit is about 3.4e38, but doubled to 6e38 it does not. That case
  // is therefore refused only on a landscape screen.
  runtime->screen().SetSize(1920, 1080);  // landscape: face x is doubled
  struct Command {
    const char* name;
    const char* key;
    std::string good;
  };
  const Command commands[] = {
      {kFace, "facelandmark", FaceJson({}, 2)},
      {kPose, "poseworldlandmark", PoseJson()},
      {kLeft, "lefthandlandmark", HandJson(false)},
      {kRight, "righthandlandmark", HandJson(true)},
  };
  // From here on the state differs from its defaults, so a reset would show as well as a stray
  // value.
  Prime();
  for (const Command& command : commands) {
    for (const BadCase& bad : kBadCases) {
      const std::string name = bad.name;
      const bool handCase = name.find("hand point") != std::string::npos;
      const bool isHand = command.name == kLeft || command.name == kRight;
      // Both sides are pointers to the shared command constants, so this compares addresses.
      if (bad.only && bad.only != command.name) continue;
      if (handCase && !isHand) continue;
      if (name == "a face point scaled past float range" && command.name != kFace) continue;
      // A second apart, so that identical refusals are not one burst (which
      // is logged once with a count); engine and tracker time move on, so a
      // stray write would show.
      runtime->Frame(1.0);
      Step();
      // Taken after the frame and the step, so that whatever they change is not blamed on the
      // message.
      const std::vector<float> before = State(*controller);
      log.Clear();
      EXPECT_FALSE(Send(command.name, bad.make(command.key, command.good)))
          << command.name << ": " << bad.name;
      EXPECT_EQ(State(*controller), before) << command.name << ": " << bad.name;
      const std::vector<std::string> errors = log.errors();
      // This has to stop the test on failure, because the next line reads the first entry.
      ASSERT_EQ(errors.size(), 1u) << command.name << ": " << bad.name;
      EXPECT_NE(errors[0].find(command.name), std::string::npos) << errors[0];
      // The next message is taken normally.
      EXPECT_TRUE(Send(command.name, command.good)) << command.name << " after " << bad.name;
      // The good message repeats points already sent, so it is the moved-on time stamps that
      // guarantee a difference.
      EXPECT_NE(State(*controller), before) << command.name << " after " << bad.name;
    }
  }
}

TEST_F(IntakeTest, TheSameFacePointInPortraitIsTaken) {
  // 3e38 is refused on a landscape screen only, where it would double past range.
  std::string text = WithFirstX(FaceJson(), "facelandmark", "3e38");
  runtime->screen().SetSize(1080, 1920);
  // Only acceptance is checked here, not the values solved from so extreme a point.
  EXPECT_TRUE(Send(kFace, text));
}

}  // namespace
