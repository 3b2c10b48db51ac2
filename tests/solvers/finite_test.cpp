// Whatever finite points come in, every value a solver returns is finite.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "solvers/face_resolver.h"
#include "solvers/hand_resolver.h"
#include "solvers/pose_resolver.h"

namespace SDKVelto {
namespace {

// Includes w, which carries the visibility in the points drawn here.
bool Finite(const Vector4& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// Points of one kind, drawn to hit the degenerate cases often: random
// coordinates over many scales, repeated points, points on one line, zeros.
class PointSource {
 public:
  // A fixed seed repeats the same sequence on each run. Sets are drawn one after another from it,
  // so reaching a failing set n means drawing those before it as well.
  explicit PointSource(uint32_t seed) : rng_(seed) {}

  // Mode and scale are drawn once per set, so all points of a set share the same kind of
  // degeneracy.
  std::vector<Vector4> Make(size_t n) {
    std::vector<Vector4> v(n);
    const int mode = Int(0, 4);
    // Runs from 2^-100, whose square underflows to zero in a float, to 2^126, whose square
    // overflows. A larger exponent is not possible here, since the line case doubles the scale and
    // 2^128 would no longer be finite.
    const float scale = std::ldexp(1.0f, Int(-100, 126));
    for (size_t i = 0; i < n; ++i) {
      switch (mode) {
        case 0:  // anywhere
          v[i] = {Coord() * scale, Coord() * scale, Coord() * scale, Coord()};
          break;
        case 1:  // few distinct points
          // Every third point is new and the next two repeat it, so 21 hand points hold at most 7
          // distinct ones.
          v[i] = i % 3 == 0 || i == 0 ? Vector4{Coord() * scale, Coord() * scale, 0, 0} : v[i - 1];
          break;
        case 2: {  // all on one line
          const float t = Coord();
          v[i] = {t * scale, 2 * t * scale, -t * scale, -1};
          break;
        }
        case 3:  // all at one point
          v[i] = {scale, scale, scale, 0};
          break;
        default:  // mostly zero, a few extreme
          // About one point in six is extreme. Two such x values of opposite sign can differ by
          // more than a float holds, and 1e-40 is a subnormal.
          v[i] = Int(0, 5) == 0 ? Vector4{3e38f * Coord(), -3e38f, 1e-40f, 0} : Vector4{};
      }
    }
    return v;
  }

 private:
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  float Coord() { return std::uniform_real_distribution<float>(-1, 1)(rng_); }
  std::mt19937 rng_;
};

TEST(FiniteResults, Face) {
  FaceResolver::ResetPreviousRotationForTesting();
  PointSource src(1);
  // The memory is not reset between sets, so a bad rotation from one would carry into the next.
  for (int n = 0; n < 400; ++n) {
    std::vector<Vector4> points = src.Make(478);
    const DataGroups::FaceData f = FaceResolver::Solve(HolisticLandmarks(points));
    ASSERT_TRUE(std::isfinite(f.mouthOpen)) << n;
    ASSERT_GE(f.mouthOpen, 0.0f);
    ASSERT_LE(f.mouthOpen, 1.0f);
    ASSERT_TRUE(std::isfinite(f.eyeX)) << n;
    ASSERT_LE(std::fabs(f.eyeX), 140.0f);
    // An eye without width has no openness, which is a valid result and counts as 0 here.
    ASSERT_TRUE(std::isfinite(f.lEyeOpen.value_or(0))) << n;
    ASSERT_TRUE(std::isfinite(f.rEyeOpen.value_or(0))) << n;
    ASSERT_TRUE(IsFinite(f.neckRotation)) << n;
    // An all-zero quaternion would pass as finite, so the length is checked as well.
    ASSERT_NEAR(std::sqrt(Dot(f.neckRotation, f.neckRotation)), 1.0f, 1e-4f) << n;
  }
  FaceResolver::ResetPreviousRotationForTesting();
}

TEST(FiniteResults, Pose) {
  PointSource src(2);
  for (int n = 0; n < 400; ++n) {
    std::vector<Vector4> points = src.Make(33);
    const DataGroups::PoseData p = PoseResolver::SolvePose(HolisticLandmarks(points));
    for (const Vector4& v : {p.rShoulder, p.rElbow, p.rHand, p.lShoulder, p.lElbow, p.lHand}) {
      ASSERT_TRUE(Finite(v)) << n;
    }
  }
}

TEST(FiniteResults, Hands) {
  PointSource src(3);
  for (int n = 0; n < 400; ++n) {
    std::vector<Vector4> points = src.Make(21);
    const HolisticLandmarks set(points);
    for (const DataGroups::HandData& d :
         {HandResolver::SolveLeftHand(set), HandResolver::SolveRightHand(set)}) {
      // Unit length is not required as it is for the neck, because joints without an entry hold an
      // all-zero quaternion.
      for (int i = 0; i < 21; ++i) ASSERT_TRUE(IsFinite(d.Get(i))) << n << " " << i;
    }
  }
}

// Finite results are promised for finite points only; here the solve just has to return without
// throwing.
TEST(FiniteResults, NonFiniteHandDoesNotCrash) {
  std::vector<Vector4> points(21, Vector4(NAN, INFINITY, -INFINITY, 0));
  EXPECT_NO_THROW(HandResolver::SolveRightHand(HolisticLandmarks(points)));
}

}  // namespace
}  // namespace SDKVelto
