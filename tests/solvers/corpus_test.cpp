// Real tracker outputs from the shared corpus, when it is present. Unlike the
// generator's tidy sets, these have z = 0 (face_portrait), visibility 0
// (face and hands), world points in metres rounded to centimetres (pose) and
// hands in image or world coordinates.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "solvers/face_resolver.h"
#include "solvers/hand_resolver.h"
#include "solvers/pose_resolver.h"

namespace SDKVelto {
namespace {

namespace fs = std::filesystem;

// The build's corpus folder, or VELTO_CORPUS_DIR from the environment.
fs::path CorpusDir() {
  const char* env = std::getenv("VELTO_CORPUS_DIR");
  return env && *env ? fs::path(env) : fs::path(VELTO_CORPUS_DIR);
}

fs::path LandmarkFile(const std::string& name) { return CorpusDir() / "landmarks" / name; }

std::vector<Vector4> ReadPoints(simdjson::dom::element doc, const char* key) {
  std::vector<Vector4> out;
  for (simdjson::dom::element p : doc[key].get_array()) {
    out.push_back({static_cast<float>(double(p["x"])), static_cast<float>(double(p["y"])),
                   static_cast<float>(double(p["z"])),
                   static_cast<float>(double(p["visibility"]))});
  }
  return out;
}

class Corpus : public ::testing::Test {
 protected:
  simdjson::dom::element Load(const std::string& name) {
    const fs::path path = LandmarkFile(name);
    if (!fs::exists(path)) {
      skip_ = true;
      return {};
    }
    return parser_.load(path.string());
  }
  bool skip_ = false;

 private:
  simdjson::dom::parser parser_;
};

TEST_F(Corpus, FacesSolveToValuesInRange) {
  for (const char* name : {"face_portrait.json", "face_blendshapes_graph_pair.json"}) {
    FaceResolver::ResetPreviousRotationForTesting();
    simdjson::dom::element doc = Load(name);
    if (skip_) GTEST_SKIP() << "no corpus at " << CorpusDir();
    std::vector<Vector4> points = ReadPoints(doc, "facelandmark");
    ASSERT_EQ(points.size(), 478u);
    std::vector<LandMarkCoordinate::Blendshapes> scores;
    for (simdjson::dom::element b : doc["faceblendshape"].get_array()) {
      scores.push_back(
          {std::string(std::string_view(b["category"])), static_cast<float>(double(b["score"]))});
    }
    ASSERT_EQ(scores.size(), 52u);

    const DataGroups::FaceData f = FaceResolver::Solve(HolisticLandmarks(points));
    ASSERT_TRUE(f.lEyeOpen && f.rEyeOpen) << name;
    // Open eyes on a still photo: lids apart, well below the eye's width.
    EXPECT_GT(*f.lEyeOpen, 0.05f) << name;
    EXPECT_LT(*f.lEyeOpen, 1.0f) << name;
    EXPECT_GT(*f.rEyeOpen, 0.05f) << name;
    EXPECT_LT(*f.rEyeOpen, 1.0f) << name;
    EXPECT_GE(f.mouthOpen, 0.0f);
    EXPECT_LE(f.mouthOpen, 1.0f);
    EXPECT_LE(std::fabs(f.eyeX), 140.0f);
    EXPECT_TRUE(IsFinite(f.neckRotation));
    // A face looking into the camera: well inside the first step's 15 degrees.
    EXPECT_LT(Angle(f.neckRotation, Quaternion::Identity()), 15.0f) << name;
    // The tracker's scores are 0..1, far below the emotion thresholds.
    EXPECT_EQ(FaceResolver::FaceEmotion(scores), Emotion::Neutral) << name;
  }
  FaceResolver::ResetPreviousRotationForTesting();
}

TEST_F(Corpus, PoseWorldPointsSolve) {
  simdjson::dom::element doc = Load("pose_pose_jpg.json");
  if (skip_) GTEST_SKIP() << "no corpus at " << CorpusDir();
  std::vector<Vector4> world = ReadPoints(doc, "poseworldlandmark");
  ASSERT_EQ(world.size(), 33u);
  const DataGroups::PoseData p = PoseResolver::SolvePose(HolisticLandmarks(world));
  // Wrists are seen, so every point is the tracker's own, in metres.
  EXPECT_EQ(p.rHand, world[16]);
  EXPECT_EQ(p.lHand, world[15]);
  for (const Vector4& v : {p.rShoulder, p.rElbow, p.rHand, p.lShoulder, p.lElbow, p.lHand}) {
    EXPECT_LT(std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z), 3.0f);
  }
}

// Mean bend of one finger (its first joint's X) from a right-hand file.
std::array<float, 20> Bends(std::vector<Vector4>& points) {
  DataGroups::HandPoints h;
  for (int i = 0; i < 21; ++i)
    h.Data[i] = {points[size_t(i)].x, points[size_t(i)].y, points[size_t(i)].z};
  return HandResolver::GetXAngles(HandResolver::SetGlobalOrigin(h));
}

TEST_F(Corpus, HandsSolveToRotations) {
  for (const char* name :
       {"hands_fist.json", "hands_pointing_up.json", "hands_thumb_up_world.json"}) {
    simdjson::dom::element doc = Load(name);
    if (skip_) GTEST_SKIP() << "no corpus at " << CorpusDir();
    std::vector<Vector4> points = ReadPoints(doc, "righthandlandmark");
    ASSERT_EQ(points.size(), 21u) << name;
    const DataGroups::HandData d = HandResolver::SolveRightHand(HolisticLandmarks(points));
    for (int i = 0; i < 21; ++i) {
      const Quaternion q = d.Get(i);
      const bool unset = q == Quaternion(0, 0, 0, 0);
      EXPECT_TRUE(unset || std::fabs(std::sqrt(Dot(q, q)) - 1) < 1e-4f) << name << " " << i;
    }
  }
}

TEST_F(Corpus, PointingHandBendsTheOtherFingersMore) {
  simdjson::dom::element doc = Load("hands_pointing_up.json");
  if (skip_) GTEST_SKIP() << "no corpus at " << CorpusDir();
  std::vector<Vector4> points = ReadPoints(doc, "righthandlandmark");
  const std::array<float, 20> X = Bends(points);
  EXPECT_LT(X[5], X[9]);
  EXPECT_LT(X[5], X[13]);
  EXPECT_LT(X[5], X[17]);
}

}  // namespace
}  // namespace SDKVelto
