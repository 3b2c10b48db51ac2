// velto replay --camera end to end: the camera page in headless Chromium, its
// fake camera fed from a video made here from a real photo of a person (the
// shared corpus; skipped without it, without Chromium or without the
// tracker), the tracker in the page, its landmark lines over the WebSocket
// into the live path, and the avatar moved by them. What the avatar did is
// read by replaying the run's recording in this process: a recording
// replays to the live run's own motion.
//
// Set VELTO_CAMERA_RECORD_DIR to keep the runs' recordings there (how
// bench/data/camera_*.jsonl were made).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apps/child_process.h"
#include "apps/sample_files.h"
#include "avatar/rig_animator.h"
#include "controller/main_controller.h"
#include "math/quaternion.h"
#include "platform/anim/humanoid.h"
#include "replay.h"
#include "session.h"
#include "support/live_line.h"
#include "support/output_folder.h"
#include "testing/landmark_generator.h"
#include "zip_archive.h"

namespace velto::cli {
namespace {

namespace fs = std::filesystem;
using velto_test::LiveLine;
using velto_test::ReadFile;
using velto_test::RunningChild;
using velto_test::Told;

// The build's corpus folder, or VELTO_CORPUS_DIR from the environment.
const std::string kPeople = [] {
  const char* env = std::getenv("VELTO_CORPUS_DIR");
  return std::string(env && *env ? env : VELTO_CORPUS_DIR) + "/people";
}();
const std::string kTools = VELTO_SOURCE_DIR "/tools/camera/node_modules";
const std::string kDriver = VELTO_SOURCE_DIR "/tests/camera/page_driver.mjs";
const std::string kPageLines = VELTO_SOURCE_DIR "/tests/camera/page_lines.mjs";

std::string Temp(const std::string& name) { return velto_test::TestFolder().P(name); }

// The photo of a man raising his left hand, four fingers up, thumb folded.
std::string Photo() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kPeople, ec)) {
    if (e.path().filename().string().rfind("four_06aa70cc", 0) == 0) return e.path().string();
  }
  return {};
}

std::string Missing() {
  if (Photo().empty()) return "the corpus photos of people (" + kPeople + ")";
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/node", "/usr/bin/ffmpeg"}) {
    if (access(p, X_OK) != 0) return p;
  }
  for (const char* d : {"/playwright-core", "/@mediapipe/holistic"}) {
    if (!fs::exists(kTools + d)) return kTools + d + " (scripts/install-deps.sh)";
  }
  return {};
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The photo as a camera would send it: with a sensor's noise, new in every
// frame (the tracker's landmarks then move as they do on a real camera's
// still picture), 15 frames a second, as Motion JPEG. `rotate` is an
// ffmpeg angle expression in radians (clockwise), of t.
std::string MakeVideo(const std::string& name, double seconds, const std::string& rotate) {
  const std::string out = Temp(name + ".mjpeg");
  std::string filter = "noise=alls=6:allf=t";
  if (!rotate.empty()) filter = "rotate='" + rotate + "':c=black," + filter;
  const std::string command = "ffmpeg -v error -y -loop 1 -i '" + Photo() + "' -t " +
                              std::to_string(seconds) + " -r 15 -vf \"" + filter +
                              "\" -q:v 3 -f mjpeg '" + out + "'";
  EXPECT_EQ(Shell(command), 0) << command;
  return out;
}

// The page's driver, read a line at a time.
class Driver {
 public:
  explicit Driver(const std::string& args) {
    const std::string command =
        "node '" + kDriver + "' --playwright '" + kTools + "/playwright-core' " + args + " 2>&1";
    pipe_ = popen(command.c_str(), "r");
  }
  ~Driver() { Close(); }
  // The next line holding `event`, with what came before it in output().
  std::string Next(const std::string& event) {
    char buf[8192];
    while (pipe_ && std::fgets(buf, sizeof buf, pipe_)) {
      output_ += buf;
      if (std::string(buf).find("\"event\":\"" + event + "\"") != std::string::npos) return buf;
    }
    return {};
  }
  int Close() {
    if (!pipe_) return status_;
    char buf[8192];
    while (std::fgets(buf, sizeof buf, pipe_)) output_ += buf;
    const int s = pclose(pipe_);
    pipe_ = nullptr;
    status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return status_;
  }
  const std::string& output() const { return output_; }

 private:
  FILE* pipe_ = nullptr;
  std::string output_;
  int status_ = -1;
};

// velto replay --camera beside the test, and the page's address.
struct Velto {
  Velto(const std::string& record, const std::string& port = "127.0.0.1:0",
        const std::vector<std::string>& more = {})
      : child(Args(record, port, more)) {
    const std::string line = child.WaitForLine("camera: http://");
    if (line.empty()) throw std::runtime_error("no page address in: " + child.output());
    const size_t at = line.find("http://");
    url = line.substr(at, line.find(' ', at) - at);
    address = url.substr(7, url.size() - 8);
  }
  velto_test::ChildResult Stop() {
    child.Signal(SIGINT);
    return child.Finish(60);
  }
  static std::vector<std::string> Args(const std::string& record, const std::string& port,
                                       const std::vector<std::string>& more) {
    std::vector<std::string> args = {"replay", "--camera", "--no-browser", "--camera-port",
                                     port,     "--record", record};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  RunningChild child;
  std::string url, address;
};

// The figures of the live: line: those after its colon add up to the lines
// taken.
struct LiveFigures {
  unsigned long taken = 0, delivered = 0, refused = 0, stale = 0;
  unsigned long dropped = 0, left = 0;  // told only when there are any
  bool AddUp() const { return delivered + refused + stale + dropped + left == taken; }
};

std::optional<LiveFigures> ReadLiveLine(const std::string& output) {
  const std::string line = LiveLine(output);
  LiveFigures f;
  if (std::sscanf(line.c_str(),
                  "live: %lu lines taken over the camera page's WebSocket: %lu delivered, %lu "
                  "refused, %lu landmark messages stale",
                  &f.taken, &f.delivered, &f.refused, &f.stale) != 4) {
    return std::nullopt;
  }
  f.dropped = Told(line, " commands dropped");
  f.left = Told(line, " left when the run ended");
  return f;
}

struct Landmarks {
  std::map<std::string, std::vector<SessionEntry>> byCommand;
  size_t Count(const std::string& command) const { return Of(command).size(); }
  const std::vector<SessionEntry>& Of(const std::string& command) const {
    static const std::vector<SessionEntry> none;
    const auto it = byCommand.find(command);
    return it == byCommand.end() ? none : it->second;
  }
};

Landmarks ReadLandmarks(const std::vector<SessionEntry>& session) {
  Landmarks l;
  for (const SessionEntry& e : session) {
    if (e.kind == SessionEntry::Kind::Command) l.byCommand[e.command].push_back(e);
  }
  return l;
}

// Point `index` of a message's list `key`, as (x, y).
std::pair<double, double> Point(const std::string& arg, const std::string& key, int index) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(arg);
  const simdjson::dom::element doc = parser.parse(padded);
  const simdjson::dom::element p = doc[key].at(static_cast<size_t>(index));
  return {double(p["x"]), double(p["y"])};
}

double Signed(double degrees) { return degrees > 180 ? degrees - 360 : degrees; }

constexpr velto::HumanBone kLeftFingers[5][3] = {
    {velto::HumanBone::leftThumbProximal, velto::HumanBone::leftThumbIntermediate,
     velto::HumanBone::leftThumbDistal},
    {velto::HumanBone::leftIndexProximal, velto::HumanBone::leftIndexIntermediate,
     velto::HumanBone::leftIndexDistal},
    {velto::HumanBone::leftMiddleProximal, velto::HumanBone::leftMiddleIntermediate,
     velto::HumanBone::leftMiddleDistal},
    {velto::HumanBone::leftRingProximal, velto::HumanBone::leftRingIntermediate,
     velto::HumanBone::leftRingDistal},
    {velto::HumanBone::leftLittleProximal, velto::HumanBone::leftLittleIntermediate,
     velto::HumanBone::leftLittleDistal}};

// What the avatar showed at the end of a replay.
struct Shown {
  velto::Quaternion fingers[5][3];
  velto::Quaternion head;
  float leftTargetY = 0, rightTargetY = 0;
};

void Read(const SDKVelto::MainController& c, Shown& p) {
  if (!c.anim || !c.rigger) return;
  for (int f = 0; f < 5; ++f) {
    for (int j = 0; j < 3; ++j) {
      p.fingers[f][j] = c.anim->GetBoneTransform(kLeftFingers[f][j])->localRotation();
    }
  }
  p.head = c.Pose.Head.Current();
  p.leftTargetY = c.rigger->leftHandTarget->position().y;
  p.rightTargetY = c.rigger->rightHandTarget->position().y;
}

Shown ReplayToEnd(const std::vector<SessionEntry>& session) {
  Shown pose;
  ReplayOptions options;
  options.afterStep = [&pose](const SDKVelto::MainController& c, int64_t, double) {
    Read(c, pose);
  };
  Replay(session, options);
  return pose;
}

// A session of `seconds` of one generated message a frame, on the sample
// avatar.
template <class Make>
std::vector<SessionEntry> Generated(const std::string& command, Make make, double seconds = 1.5) {
  std::vector<SessionEntry> s;
  SessionEntry load;
  load.command = "LoadVrm";
  load.arg = velto_test::SampleAvatarFile();
  s.push_back(load);
  for (int k = 1; k <= static_cast<int>(seconds * 30); ++k) {
    SessionEntry e;
    e.t = k / 30.0;
    e.command = command;
    e.arg = make();
    s.push_back(e);
  }
  return s;
}

// Each finger's bend from the open hand velto shows for a generated hand
// with every finger straight: the angles of its three joints, added.
std::array<double, 5> CurlFromOpen(const Shown& pose) {
  static const Shown open = ReplayToEnd(Generated("ReceiveLeftHandLandmark", [] {
    velto::testing::HandParams h;
    h.right = false;
    return velto::testing::ToJson(velto::testing::MakeHandMessage(h));
  }));
  std::array<double, 5> curl{};
  for (int f = 0; f < 5; ++f) {
    for (int j = 0; j < 3; ++j) curl[f] += velto::Angle(pose.fingers[f][j], open.fingers[f][j]);
  }
  return curl;
}

void KeepRecording(const std::string& record, const std::string& name) {
  const char* dir = std::getenv("VELTO_CAMERA_RECORD_DIR");
  if (!dir || !*dir) return;
  fs::copy_file(record, fs::path(dir) / name, fs::copy_options::overwrite_existing);
}

class CameraPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = Missing();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    // The sample avatar velto writes for a camera run goes here, not into
    // the user's cache.
    setenv("XDG_CACHE_HOME", velto_test::TestFolder().P("cache").c_str(), 1);
  }
};

// Every host the page asked for something: this server alone.
void ExpectOnlyLocalRequests(const std::string& requests, const std::string& address) {
  EXPECT_NE(requests.find("\"hosts\":[\"" + address + "\"]"), std::string::npos) << requests;
}

// (a) A still of a man raising his left hand, the mirror switch on: face,
// pose and that hand reach velto under the person's own labels; the avatar
// faces the camera, raises its left arm and holds four fingers straight with
// the thumb folded.
TEST_F(CameraPage, AStillPersonDrivesHeadArmsAndFingers) {
  const std::string video = MakeVideo("still", 4, "");
  const std::string record = Temp("still.jsonl"), shot = Temp("still.png");
  Velto velto(record);
  Driver page("--url " + velto.url + " --video '" + video + "' --seconds 6 --query mirror=1 " +
              "--screenshot '" + shot + "'");
  const std::string done = page.Next("done");
  const std::string requests = page.Next("requests");
  ASSERT_EQ(page.Close(), 0) << page.output();
  const velto_test::ChildResult live = velto.Stop();
  ASSERT_EQ(live.exitCode, 0) << live.output;
  ASSERT_FALSE(done.empty()) << page.output();
  ExpectOnlyLocalRequests(requests, velto.address);
  KeepRecording(record, "camera_still.jsonl");

  const std::vector<SessionEntry> session = ReadSession(ReadFile(record));
  const Landmarks got = ReadLandmarks(session);
  const size_t faces = got.Count("ReceiveFaceLandmark");
  EXPECT_GE(faces, 5u) << live.output;
  EXPECT_EQ(got.Count("ReceivePoseLandmark"), faces);
  EXPECT_GE(got.Count("ReceiveLeftHandLandmark"), faces / 2) << "the raised hand, as found";
  // His right hand hangs by his side, half hidden: found now and then at most.
  EXPECT_LT(got.Count("ReceiveRightHandLandmark"), faces / 4);
  // What the summary counts is what the recording holds: the page's lines
  // delivered, and the avatar's load as velto's own input.
  const size_t landmarks = faces + got.Count("ReceivePoseLandmark") +
                           got.Count("ReceiveLeftHandLandmark") +
                           got.Count("ReceiveRightHandLandmark");
  const std::optional<LiveFigures> figures = ReadLiveLine(live.output);
  ASSERT_TRUE(figures) << live.output;
  EXPECT_EQ(figures->delivered, landmarks) << live.output;
  EXPECT_TRUE(figures->AddUp()) << live.output;
  EXPECT_EQ(Told(LiveLine(live.output), " inputs of velto's own"), 1u) << live.output;

  // His own left hand: on the picture's right, beside his left eye (263),
  // not his right (33); the pose's left wrist (15) is the raised one.
  const SessionEntry& face = got.Of("ReceiveFaceLandmark").back();
  const double leftEye = Point(face.arg, "facelandmark", 263).first;
  const double rightEye = Point(face.arg, "facelandmark", 33).first;
  EXPECT_GT(leftEye, rightEye) << "the face's points are numbered for the person as seen";
  const double wrist =
      Point(got.Of("ReceiveLeftHandLandmark").back().arg, "lefthandlandmark", 0).first;
  EXPECT_GT(wrist, leftEye);
  for (const SessionEntry& e : got.Of("ReceiveRightHandLandmark")) {
    EXPECT_LT(Point(e.arg, "righthandlandmark", 0).first, rightEye);
  }
  const std::string& pose = got.Of("ReceivePoseLandmark").back().arg;
  EXPECT_LT(Point(pose, "poseworldlandmark", 15).second,
            Point(pose, "poseworldlandmark", 16).second - 0.3)
      << "world y points down: the left wrist is far above the right";

  const Shown end = ReplayToEnd(session);
  // A man looking at the camera: the head within 15 degrees of straight
  // on (a face read with its numbering mirrored turns it round).
  EXPECT_LT(velto::Angle(end.head, velto::Quaternion::Identity()), 15.0);
  EXPECT_GT(end.leftTargetY, end.rightTargetY + 0.3) << "the left arm raised";
  // From velto's open hand, over a finger's three joints: a straight
  // finger bends less than 45 degrees, the folded thumb more than 60
  // (measured here: 115; the fingers 9 to 31, the little finger, slightly
  // bent in the photo, the most).
  const std::array<double, 5> curl = CurlFromOpen(end);
  const char* const names[5] = {"thumb", "index", "middle", "ring", "little"};
  EXPECT_GT(curl[0], 60.0) << names[0];
  for (int f = 1; f < 5; ++f) EXPECT_LT(curl[f], 45.0) << names[f];
  // The measure tells a fist from that: its fingers bend far more.
  const std::array<double, 5> fist =
      CurlFromOpen(ReplayToEnd(Generated("ReceiveLeftHandLandmark", [] {
        velto::testing::HandParams h;
        h.right = false;
        h.curl = {40, 65, 65, 65, 65};
        return velto::testing::ToJson(velto::testing::MakeHandMessage(h));
      })));
  for (int f = 1; f < 5; ++f) EXPECT_GT(fist[f], 3 * 45.0) << names[f];
  std::printf(
      "[ fingers ] curl from open (deg): thumb %.1f index %.1f middle %.1f ring %.1f "
      "little %.1f\n",
      curl[0], curl[1], curl[2], curl[3], curl[4]);
}

// velto's head roll at each step of a replay, and the step's time.
std::vector<std::pair<double, double>> HeadRolls(const std::vector<SessionEntry>& session) {
  std::vector<std::pair<double, double>> rolls;
  ReplayOptions options;
  options.afterStep = [&rolls](const SDKVelto::MainController& c, int64_t, double time) {
    rolls.emplace_back(time, Signed(velto::ToEuler(c.Pose.Head.Current()).z));
  };
  Replay(session, options);
  return rolls;
}

// (b) The same photo turning in the picture's plane, from 20 degrees
// anticlockwise to 20 clockwise over four seconds and back, the mirror switch
// off: velto's head roll follows it, as it follows a generated face turned
// the same way, within 3 degrees RMS once its lag (stated) is allowed for.
// The picture's angle at each message is read from the message itself, the
// line through the eyes' outer corners: the tracker follows the picture
// within a fraction of a degree, which the range check below bears out.
TEST_F(CameraPage, ARotatingPhotoTurnsTheHeadsRoll) {
  const std::string video = MakeVideo("turning", 8, "(if(lt(t,4),-20+10*t,60-10*t))*PI/180");
  const std::string record = Temp("turning.jsonl");
  Velto velto(record);
  Driver page("--url " + velto.url + " --video '" + video + "' --seconds 9 --query mirror=0");
  const std::string done = page.Next("done");
  ASSERT_EQ(page.Close(), 0) << page.output();
  const velto_test::ChildResult live = velto.Stop();
  ASSERT_EQ(live.exitCode, 0) << live.output;
  ASSERT_FALSE(done.empty()) << page.output();
  KeepRecording(record, "camera_turning.jsonl");

  const std::vector<SessionEntry> session = ReadSession(ReadFile(record));
  std::vector<std::pair<double, double>> picture;  // (time, degrees clockwise)
  const Landmarks got = ReadLandmarks(session);
  for (const SessionEntry& e : got.Of("ReceiveFaceLandmark")) {
    const auto [rx, ry] = Point(e.arg, "facelandmark", 33);
    const auto [lx, ly] = Point(e.arg, "facelandmark", 263);
    picture.emplace_back(e.t, std::atan2(ly - ry, lx - rx) * 57.29578);
  }
  ASSERT_GE(picture.size(), 20u) << live.output;
  const auto [lo, hi] = std::minmax_element(picture.begin(), picture.end(),
                                            [](auto& a, auto& b) { return a.second < b.second; });
  EXPECT_NEAR(hi->second - lo->second, 40.0, 4.0) << "the tracker saw the whole turn";

  // A face turned clockwise in the picture, generated: which way velto's
  // roll goes for it.
  const auto generated = HeadRolls(Generated("ReceiveFaceLandmark", [] {
    velto::testing::FaceParams f;
    f.roll = 15;
    return velto::testing::ToJson(velto::testing::MakeFaceMessage(f));
  }));
  ASSERT_GT(std::abs(generated.back().second), 10.0);
  const double sign = generated.back().second > 0 ? 1 : -1;

  // The picture's angle at time t, between messages linearly.
  const auto angleAt = [&picture](double t) {
    const auto after = std::lower_bound(picture.begin(), picture.end(), t,
                                        [](const auto& p, double x) { return p.first < x; });
    if (after == picture.begin()) return after->second;
    if (after == picture.end()) return picture.back().second;
    const auto before = after - 1;
    const double w = (t - before->first) / (after->first - before->first);
    return before->second + w * (after->second - before->second);
  };
  const auto rolls = HeadRolls(session);
  // From a second after the first message (the head eases in from rest).
  const double from = picture.front().first + 1, to = picture.back().first;
  double bestRms = 1e9, bestLag = 0;
  for (double lag = 0; lag <= 1.0; lag += 0.01) {
    double sum = 0;
    int n = 0;
    for (const auto& [t, roll] : rolls) {
      if (t < from + lag || t > to) continue;
      const double e = roll - sign * angleAt(t - lag);
      sum += e * e;
      ++n;
    }
    const double rms = n > 0 ? std::sqrt(sum / n) : 1e9;
    if (rms < bestRms) {
      bestRms = rms;
      bestLag = lag;
    }
  }
  std::printf(
      "[ roll ] %zu face messages; velto's head roll follows the picture %.0f ms behind "
      "the landmarks' arrival, %.2f degrees RMS off\n",
      picture.size(), bestLag * 1000, bestRms);
  EXPECT_LT(bestRms, 3.0);
  EXPECT_LT(bestLag, 0.5);
}

// (c) A camera refused, velto stopped and started again under the page, the
// page closed mid-run: the page says what happened and reconnects; velto
// counts what came each time and ends cleanly.
TEST_F(CameraPage, RefusedCameraRestartedVeltoAndClosedPageEndCleanly) {
  const std::string video = MakeVideo("still_c", 4, "");
  std::unique_ptr<Velto> first = std::make_unique<Velto>(Temp("c1.jsonl"));
  const std::string url = first->url, address = first->address;
  {
    Driver refused("--url " + url + " --video '" + video + "' --deny");
    const std::string line = refused.Next("refused");
    EXPECT_NE(line.find("The camera was refused"), std::string::npos) << refused.output();
    EXPECT_EQ(refused.Close(), 0) << refused.output();
  }

  Driver page("--url " + url + " --video '" + video + "' --restart");
  ASSERT_FALSE(page.Next("tracking").empty()) << page.output();
  const velto_test::ChildResult one = first->Stop();
  first.reset();
  EXPECT_EQ(one.exitCode, 0) << one.output;
  // Stopped while the page streams: what velto took then is delivered by
  // the frames after the stop, so the figures add up.
  const std::optional<LiveFigures> once = ReadLiveLine(one.output);
  ASSERT_TRUE(once) << one.output;
  EXPECT_GT(once->taken, 0u) << one.output;
  EXPECT_TRUE(once->AddUp()) << one.output;
  EXPECT_EQ(once->left, 0u) << one.output;
  EXPECT_EQ(Told(LiveLine(one.output), " WebSocket connections"), 2u)
      << "the refused page's and this one";
  ASSERT_FALSE(page.Next("gone").empty()) << page.output();

  // The same port again: the page finds velto back by itself.
  Velto second(Temp("c2.jsonl"), address);
  ASSERT_FALSE(page.Next("back").empty()) << page.output();
  ASSERT_FALSE(page.Next("closed").empty()) << page.output();
  EXPECT_FALSE(second.child.WaitForLine(": closed after ").empty()) << second.child.output();
  EXPECT_EQ(page.Close(), 0) << page.output();
  const velto_test::ChildResult two = second.Stop();
  EXPECT_EQ(two.exitCode, 0) << two.output;
  const std::optional<LiveFigures> again = ReadLiveLine(two.output);
  ASSERT_TRUE(again) << two.output;
  EXPECT_GT(again->taken, 0u) << two.output;
  EXPECT_TRUE(again->AddUp()) << two.output;
  EXPECT_EQ(Told(LiveLine(two.output), " WebSocket connections"), 1u) << two.output;
}

// A face model that passes velto's check but is no model (a bundle of the
// three names holding text): the page says it cannot use it and goes on
// sending the tracker's face, without expression scores.
TEST_F(CameraPage, AFaceModelThatCannotLoadLeavesTheTrackersFaceWithoutScores) {
  const std::string video = MakeVideo("still_f", 4, "");
  const std::string model = Temp("fake.task"), record = Temp("fake.jsonl");
  velto_test::WriteFile(model, velto_test::FakeFaceModel());
  Velto velto(record, "127.0.0.1:0", {"--face-model", model});
  Driver page("--url " + velto.url + " --video '" + video + "' --face --seconds 2");
  const std::string face = page.Next("face");
  const std::string done = page.Next("done");
  const std::string requests = page.Next("requests");
  ASSERT_EQ(page.Close(), 0) << page.output();
  const velto_test::ChildResult live = velto.Stop();
  ASSERT_EQ(live.exitCode, 0) << live.output;
  ASSERT_FALSE(done.empty()) << page.output();
  EXPECT_NE(face.find("\"faceModel\":\"failed\""), std::string::npos) << face;
  EXPECT_NE(face.find("The face model cannot be used ("), std::string::npos) << face;
  EXPECT_NE(face.find("the face comes from the tracker, without expressions"), std::string::npos);
  // The landmarker's own refusal of the models it read (not an abort on the
  // tracker's wasm runtime, which it would take up were it in its way).
  EXPECT_NE(face.find("not a valid Flatbuffer"), std::string::npos) << face;
  const auto sent = [](const std::string& event) {
    const size_t at = event.find("\"linesSent\":");
    return at == std::string::npos ? 0ul : std::stoul(event.substr(at + 12));
  };
  EXPECT_GT(sent(done), sent(face)) << "tracking went on after the failure";
  ExpectOnlyLocalRequests(requests, velto.address);
  // The landmarker's files and the model were all there to be asked for.
  EXPECT_NE(LiveLine(live.output).find("(0 not found"), std::string::npos) << live.output;

  const Landmarks got = ReadLandmarks(ReadSession(ReadFile(record)));
  ASSERT_GE(got.Count("ReceiveFaceLandmark"), 5u) << live.output;
  for (const SessionEntry& e : got.Of("ReceiveFaceLandmark")) {
    ASSERT_NE(e.arg.find("\"faceblendshape\":[]"), std::string::npos) << e.arg.substr(0, 200);
  }
}

// The page's lines (landmarks.js, under node) for `cases`, a JSON list of
// what page_lines.mjs takes.
std::vector<std::string> PageLines(const std::string& cases) {
  const std::string input = Temp("cases.json");
  velto_test::WriteFile(input, cases);
  const std::string command = "node '" + kPageLines + "' < '" + input + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  if (!pipe) return lines;
  std::string text;
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  pclose(pipe);
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// A face landmarker's result as its model gives one: the face's 478 points
// and the 52 categories in the tracker's order, scored 0 to 1 by name.
std::string LandmarkerResult(const std::map<std::string, double>& scores) {
  std::string points;
  for (const velto::Vector4& p : velto::testing::MakeFaceLandmarks({})) {
    char point[96];
    std::snprintf(point, sizeof point, "%s{\"x\":%.6f,\"y\":%.6f,\"z\":%.6f}",
                  points.empty() ? "" : ",", p.x, p.y, p.z);
    points += point;
  }
  std::string categories;
  int index = 0;
  for (const std::string_view name : velto::testing::FaceScoreNames()) {
    const auto it = scores.find(std::string(name));
    char category[160];
    std::snprintf(category, sizeof category,
                  "%s{\"index\":%d,\"categoryName\":\"%.*s\",\"displayName\":\"\",\"score\":%g}",
                  index == 0 ? "" : ",", index, static_cast<int>(name.size()), name.data(),
                  it == scores.end() ? 0.0 : it->second);
    categories += category;
    ++index;
  }
  return "{\"faceLandmarks\":[[" + points + "]],\"faceBlendshapes\":[{\"categories\":[" +
         categories + "],\"headIndex\":0,\"headName\":\"\"}]}";
}

// The face landmarker's scores for a smile, a frown, lowered brows and wide
// eyes, through the page into velto: each face shows as its emotion (velto's
// thresholds are percent, the landmarker's scores fractions).
TEST(PageLines, EachExpressionOfTheFaceModelReachesVeltoAsItsEmotion) {
  if (access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "needs node";
  using SDKVelto::Emotion;
  const struct {
    const char* what;
    std::map<std::string, double> scores;
    Emotion shown;
  } cases[] = {
      {"a smile", {{"mouthSmileLeft", 0.6}, {"mouthSmileRight", 0.6}}, Emotion::Joy},
      {"half a smile", {{"mouthSmileLeft", 0.5}, {"mouthSmileRight", 0.5}}, Emotion::Neutral},
      {"a frown", {{"mouthFrownLeft", 0.05}, {"mouthFrownRight", 0.05}}, Emotion::Sad},
      {"lowered brows", {{"browDownLeft", 0.08}, {"browDownRight", 0.08}}, Emotion::Angry},
      {"wide eyes", {{"eyeWideLeft", 0.02}, {"eyeWideRight", 0.02}}, Emotion::Surprised},
      {"a still face", {{"_neutral", 0.9}, {"browInnerUp", 0.01}}, Emotion::Neutral},
  };
  std::string json = "[";
  for (const auto& c : cases) {
    json += std::string(json.size() > 1 ? "," : "") + "{\"width\":640,\"height\":640," +
            "\"landmarker\":" + LandmarkerResult(c.scores) + "}";
  }
  const std::vector<std::string> lines = PageLines(json + "]");
  ASSERT_EQ(lines.size(), std::size(cases)) << (lines.empty() ? "" : lines[0].substr(0, 300));
  for (size_t i = 0; i < lines.size(); ++i) {
    // A host line is a session line without its time.
    ASSERT_EQ(lines[i].rfind("{", 0), 0u) << lines[i];
    std::vector<SessionEntry> session = ReadSession("{\"t\": 0, " + lines[i].substr(1) + "\n");
    ASSERT_EQ(session.size(), 1u);
    ASSERT_EQ(session[0].command, "ReceiveFaceLandmark");
    // A few frames of it, as a camera sends them.
    for (int k = 1; k < 4; ++k) {
      SessionEntry again = session[0];
      again.t = k / 30.0;
      session.push_back(again);
    }
    Emotion shown = Emotion::Fun;
    ReplayOptions options;
    options.afterStep = [&shown](const SDKVelto::MainController& c, int64_t, double) {
      shown = c.Face.emotion;
    };
    Replay(session, options);
    EXPECT_EQ(static_cast<int>(shown), static_cast<int>(cases[i].shown)) << cases[i].what;
  }
}

}  // namespace
}  // namespace velto::cli
