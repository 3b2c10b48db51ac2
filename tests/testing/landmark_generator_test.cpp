/*
 * Checks the synthetic landmarks and messages used in place of a real tracker's output. The first
 * tests look at geometry: point counts, which side, height and depth the parts fall on, and
 * whether the hands mirror each other. The later ones turn messages into JSON and parse them back
 * with simdjson, so key order, list lengths and exact floats are checked as a reader of the text
 * would meet them.
 */
#include "testing/landmark_generator.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <string>

namespace velto::testing {
namespace {

TEST(LandmarkGenerator, CountsAndNumbering) {
  EXPECT_EQ(MakeFaceLandmarks({}).size(), 478u);
  EXPECT_EQ(MakeFaceScores({}).size(), 52u);
  // A name at a fixed index catches a list that has the right length but the wrong order.
  EXPECT_EQ(FaceScoreNames()[44], "mouthSmileLeft");
  const PoseLandmarks pose = MakePoseLandmarks({});
  EXPECT_EQ(pose.image.size(), 33u);
  EXPECT_EQ(pose.world.size(), 33u);
  EXPECT_EQ(MakeHandLandmarks({}).size(), 21u);
}

TEST(LandmarkGenerator, FaceFollowsTheTrackersLayout) {
  FaceParams fp;
  // Opening the mouth parts the lips, which gives the strict comparison of points 13 and 14 at the
  // end a gap to find.
  fp.mouthOpen = 0.3f;
  const std::vector<Vector4> f = MakeFaceLandmarks(fp);
  for (const Vector4& p : f) {
    EXPECT_GT(p.x, 0.3f);
    EXPECT_LT(p.x, 0.7f);
    EXPECT_GT(p.y, 0.25f);
    EXPECT_LT(p.y, 0.6f);
  }
  EXPECT_LT(f[10].y, f[152].y);   // forehead above chin (y down)
  EXPECT_LT(f[93].x, f[323].x);   // subject's right cheek on the image's left
  EXPECT_LT(f[33].x, f[263].x);   // eyes likewise
  EXPECT_LT(f[468].x, f[473].x);  // irises likewise
  EXPECT_LT(f[1].z, f[93].z);     // nose tip nearer the camera than the cheeks
  EXPECT_LT(f[159].y, f[145].y);  // upper lid above lower lid
  EXPECT_LT(f[13].y, f[14].y);
}

TEST(LandmarkGenerator, PoseWorldIsAboutTheHips) {
  const PoseLandmarks p = MakePoseLandmarks({});
  // The two hip points lie at equal distances on either side of the origin, so their x values
  // cancel.
  EXPECT_NEAR(p.world[23].x + p.world[24].x, 0, 1e-6f);
  EXPECT_NEAR(p.world[23].y, 0, 1e-6f);
  EXPECT_LT(p.world[0].y, p.world[11].y);   // head above shoulders (y down)
  EXPECT_GT(p.world[11].x, p.world[12].x);  // the subject's left at +x
  EXPECT_LT(p.world[11].y, p.world[25].y);
}

TEST(LandmarkGenerator, LeftHandIsTheRightMirrored) {
  HandParams p;
  // Unequal curls and a turn about each axis, so a mirror that mixes up fingers or misses an axis
  // shows up.
  p.curl = {10, 20, 30, 40, 50};
  p.rotation = {5, 10, 15};
  const std::vector<Vector4> r = MakeHandLandmarks(p);
  p.right = false;
  const std::vector<Vector4> l = MakeHandLandmarks(p);
  for (size_t i = 0; i < 21; ++i) {
    // The mirror plane passes through the wrist, not the middle of the image: an offset of 0.1
    // from the wrist becomes -0.1, while y stays the same.
    EXPECT_NEAR(l[i].x - p.wrist.x, -(r[i].x - p.wrist.x), 1e-6f);
    EXPECT_FLOAT_EQ(l[i].y, r[i].y);
  }
  // Right hand, palm to the camera: thumb toward larger image x.
  EXPECT_GT(MakeHandLandmarks({})[4].x, MakeHandLandmarks({})[20].x);
}

TEST(LandmarkGenerator, NumbersAreWrittenLikeTheTrackers) {
  // The float is widened to double before it is written, which is why more digits appear than a
  // float needs. Whole values keep a ".0".
  EXPECT_EQ(FormatTrackerNumber(0.4837651252746582f), "0.4837651252746582");
  EXPECT_EQ(FormatTrackerNumber(0.0f), "0.0");
  EXPECT_EQ(FormatTrackerNumber(2.0f), "2.0");
  EXPECT_EQ(FormatTrackerNumber(-3.3540672e-07f), "-3.3540672461640497e-07");
}

TEST(LandmarkGenerator, FaceJsonHasExactlyTheMessageKeys) {
  FaceParams fp;
  fp.yaw = 10;
  const SDKVelto::LandMarkCoordinate::FaceData m = MakeFaceMessage(fp, 2);
  const std::string json = ToJson(m);
  // The parsed elements point into the parser's storage, so it has to live as long as doc is in
  // use.
  simdjson::dom::parser parser;
  simdjson::dom::object doc = parser.parse(json).get_object();
  std::vector<std::string> keys;
  for (auto field : doc) keys.emplace_back(field.key);
  // Iteration follows the text, so an extra key, a missing one or a different order all fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"faceblendshape", "facelandmark", "phoneme"}));
  simdjson::dom::array points = doc["facelandmark"].get_array();
  ASSERT_EQ(points.size(), 478u);
  size_t i = 0;
  for (simdjson::dom::element p : points) {
    std::vector<std::string> pk;
    for (auto field : p.get_object()) pk.emplace_back(field.key);
    ASSERT_EQ(pk, (std::vector<std::string>{"x", "y", "z", "visibility"}));
    // Every float comes back exactly.
    ASSERT_EQ(static_cast<float>(double(p["x"])), m.facelandmark[i].x);
    ASSERT_EQ(static_cast<float>(double(p["z"])), m.facelandmark[i].z);
    ++i;
  }
  simdjson::dom::element first = doc["faceblendshape"].at(0);
  EXPECT_EQ(std::string_view(first["category"]), "_neutral");
  // The index given to MakeFaceMessage must come back together with its matching name.
  EXPECT_EQ(int64_t(doc["phoneme"]["index"]), 2);
  EXPECT_EQ(std::string_view(doc["phoneme"]["category"]), "i");
}

TEST(LandmarkGenerator, PoseAndHandJson) {
  simdjson::dom::parser parser;
  simdjson::dom::object pose = parser.parse(ToJson(MakePoseMessage({}))).get_object();
  EXPECT_EQ(pose["poselandmark"].get_array().size(), 33u);
  EXPECT_EQ(pose["poseworldlandmark"].get_array().size(), 33u);
  HandParams hp;
  hp.right = false;
  // Parsing again with the first parser would invalidate pose, so the hand message gets its own.
  simdjson::dom::parser parser2;
  simdjson::dom::object hand = parser2.parse(ToJson(MakeHandMessage(hp))).get_object();
  EXPECT_EQ(hand["lefthandlandmark"].get_array().size(), 21u);
  // The unused side is still written, as an empty list, so a reader finds both keys.
  EXPECT_EQ(hand["righthandlandmark"].get_array().size(), 0u);
}

TEST(LandmarkGenerator, SessionLineCarriesTheArgumentAsText) {
  const std::string arg = ToJson(MakeHandMessage({}));
  const std::string line = SessionLine(0.25, "ReceiveRightHandLandmark", arg);
  simdjson::dom::parser parser;
  simdjson::dom::object doc = parser.parse(line).get_object();
  EXPECT_EQ(double(doc["t"]), 0.25);
  EXPECT_EQ(std::string_view(doc["command"]), "ReceiveRightHandLandmark");
  // The argument is itself JSON full of quotes. Reading it back unchanged as a string shows that
  // it was escaped and not nested as an object.
  EXPECT_EQ(std::string_view(doc["arg"]), arg);
}

}  // namespace
}  // namespace velto::testing
