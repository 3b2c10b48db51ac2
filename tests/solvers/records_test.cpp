/*
 * Pins down the small records the solvers work with: the landmark view, a hand's rotations and
 * points, and the vector helper. Index handling is the main theme: a bad read throws velto::Error,
 * while a bad HandData write logs a line and leaves the record as it was. The rest covers starting
 * values, which field each position maps to, and vector arithmetic.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/log.h"
#include "solvers/data_groups.h"
#include "solvers/holistic_landmarks.h"
#include "solvers/vector.h"

namespace SDKVelto {
namespace {

// Captures the error log for the life of the fixture.
class LogCapture : public ::testing::Test {
 protected:
  std::vector<std::string> lines() const { return log_.errors(); }

 private:
  // GoogleTest builds a new fixture for each test, so no lines carry over from one to the next.
  velto::CapturedLog log_;
};

TEST(HolisticLandmarks, EmptySetHasNoPointZero) {
  std::vector<Vector4> list;
  HolisticLandmarks set(list);
  EXPECT_EQ(set.Count(), 0);
  EXPECT_THROW(set[0], velto::Error);
}

TEST(HolisticLandmarks, IndexesAreCheckedAtBothEnds) {
  std::vector<Vector4> list(21);
  list[20] = {1, 2, 3, 0.5f};
  HolisticLandmarks set(list);
  EXPECT_EQ(set[20], Vector4(1, 2, 3, 0.5f));
  EXPECT_THROW(set[21], velto::Error);
  EXPECT_THROW(set[-1], velto::Error);
  // EXPECT_THROW does not show the message, so the bad read is repeated to check that the text
  // names the index.
  try {
    set[21];
  } catch (const velto::Error& e) {
    EXPECT_NE(std::string(e.what()).find("21"), std::string::npos) << e.what();
  }
}

TEST(HolisticLandmarks, SharesTheCallersList) {
  std::vector<Vector4> list(3);
  HolisticLandmarks set(list);
  list[1] = {7, 8, 9, 1};
  // Growing the vector may move its storage, so the view has to go through the vector itself and
  // not a saved pointer or size.
  list.push_back({});
  EXPECT_EQ(set[1], Vector4(7, 8, 9, 1));
  EXPECT_EQ(set.Count(), 4);
}

TEST(HandData, StartsAllZeroNotIdentity) {
  DataGroups::HandData d;
  EXPECT_EQ(d.Length, 21);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(d.Get(i), Quaternion(0, 0, 0, 0)) << i;
}

TEST(HandData, PositionsMapToTheirFields) {
  DataGroups::HandData d;
  // Each slot stores its own index in x, so a field's x tells which position it is tied to.
  for (int i = 0; i < 21; ++i) d.Set(i, Quaternion(static_cast<float>(i), 0, 0, 1));
  EXPECT_EQ(d.Wrist.x, 0);
  EXPECT_EQ(d.ThumbTIP.x, 4);
  EXPECT_EQ(d.MiddleFingerMCP.x, 9);
  EXPECT_EQ(d.RingFingerDIP.x, 15);
  EXPECT_EQ(d.PinkyTIP.x, 20);
  EXPECT_THROW(d.Get(21), velto::Error);
}

using HandDataLog = LogCapture;

TEST_F(HandDataLog, WriteOutsideTheRangeLogsAndChangesNothing) {
  DataGroups::HandData d;
  d.Set(3, Quaternion(1, 2, 3, 4));
  const DataGroups::HandData before = d;
  d.Set(-1, Quaternion::Identity());
  d.Set(21, Quaternion::Identity());
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines()[0], "Invalid index -1");
  EXPECT_EQ(lines()[1], "Invalid index 21");
  for (int i = 0; i < 21; ++i) EXPECT_EQ(d.Get(i), before.Get(i)) << i;
}

TEST(HandPoints, StartsAtOriginAndChecksSlots) {
  DataGroups::HandPoints h;
  for (int i = 0; i < 21; ++i) EXPECT_EQ(h.Data[i], Vector3(0, 0, 0));
  h.Data[17] = {1, 2, 3};
  EXPECT_EQ(h.PinkyMCP(), Vector3(1, 2, 3));
  EXPECT_THROW(h.Data[21], velto::Error);
  EXPECT_THROW(h.Data[-1], velto::Error);
}

TEST(Vector, DistanceInThePlaneOrInSpace) {
  const Vector a, b(3, 4, 12);
  EXPECT_EQ(a.Distance(b, 2), 5.0f);
  EXPECT_EQ(a.Distance(b, 3), 13.0f);
  // The squares 9 + 16 + 144 give 13. A count of 0 includes z just as 3 does.
  EXPECT_EQ(a.Distance(b, 0), 13.0f);
}

TEST(Vector, DistanceSumsInDouble) {
  // 3e20 squared overflows float but not double.
  const Vector a, b(3e20f, 4e20f, 0);
  EXPECT_FLOAT_EQ(a.Distance(b, 2), 5e20f);
}

TEST(Vector, LerpExtrapolatesAndLeavesOperandsAlone) {
  const Vector a, b(1, 1, 1);
  // The factor is not clamped: 0 + (1 - 0) * 2 = 2.
  const Vector c = a.Lerp(b, 2);
  EXPECT_EQ(c.x, 2);
  EXPECT_EQ(c.y, 2);
  EXPECT_EQ(c.z, 2);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(b.x, 1);
  // (0, 1, 2) after the subtraction, (0, 2, 4) doubled, then (0, 2, 5).
  const Vector d = Vector(1, 2, 3).Subtract(Vector(1, 1, 1)).Multiply(2).Add(Vector(0, 0, 1));
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 2);
  EXPECT_EQ(d.z, 5);
}

}  // namespace
}  // namespace SDKVelto
