/*
 * Turns the points of one hand into a rotation per joint. Solve brings the points to a workable
 * size and moves the wrist to the origin, then FingerAngles combines bend from GetXAngles with
 * spread from GetZAngles, and the palm's direction gives the wrist rotation. ConvertData writes
 * the collected Euler angles into the result by landmark number. Nothing is kept between calls,
 * and left and right share the measurements and differ only in signs.
 */
#include "solvers/hand_resolver.h"

#include <string>

#include "platform/base/error.h"
#include "solvers/safe_scale.h"

namespace SDKVelto {
namespace {

// Squared lengths at or below this are no length to divide by.
constexpr float kMinSquaredLength = 1e-12f;

DataGroups::HandPoints FromLandmarks(const HolisticLandmarks& landmarks) {
  DataGroups::HandPoints hand;
  // A set of more than 21 points throws at the first one beyond the hand's range; a shorter one
  // leaves the remaining points at their initial value.
  const int32_t count = landmarks.Count();
  for (int32_t i = 0; i < count; ++i) {
    const Vector4 p = landmarks[i];
    hand.Data[i] = {p.x, p.y, p.z};
  }
  return hand;
}

}  // namespace

DataGroups::HandData HandResolver::SolveLeftHand(const HolisticLandmarks& landmarks) {
  return SolveLeftHand(FromLandmarks(landmarks));
}

DataGroups::HandData HandResolver::SolveRightHand(const HolisticLandmarks& landmarks) {
  return SolveRightHand(FromLandmarks(landmarks));
}

DataGroups::HandData HandResolver::SolveLeftHand(const DataGroups::HandPoints& hand) {
  return Solve(hand, HandType::Left);
}

DataGroups::HandData HandResolver::SolveRightHand(const DataGroups::HandPoints& hand) {
  return Solve(hand, HandType::Right);
}

DataGroups::HandData HandResolver::Solve(const DataGroups::HandPoints& hand, HandType type) {
  // Every result is an angle, so a hand too large for the cross products to
  // stay in float range is solved at an exactly equivalent smaller size.
  DataGroups::HandPoints sized = hand;
  std::array<Vector3, 21> all;
  for (int32_t i = 0; i < 21; ++i) all[static_cast<size_t>(i)] = hand.Data[i];
  if (const float s = detail::SafeScale(all); s != 1.0f) {
    for (int32_t i = 0; i < 21; ++i) sized.Data[i] = hand.Data[i] * s;
  }

  const DataGroups::HandPoints h = SetGlobalOrigin(sized);
  FingerAngleList angles = FingerAngles(h, type);
  // The palm's normal, from the wrist to the index and pinky knuckles. It becomes the forward axis
  // below, with the direction from middle knuckle to wrist as up.
  const Vector3 n = Normalize(Cross(h.IndexFingerMCP() - h.Wrist(), h.PinkyMCP() - h.Wrist()));
  const Quaternion q = LookRotation(n, h.Wrist() - h.MiddleFingerMCP());
  // A fixed turn from the palm's axes to the wrist bone's, multiplied on the right so that it
  // applies in the palm's own frame.
  const Quaternion r = type == HandType::Right ? FromEuler(0, 90, 90) : FromEuler(0, 90, -90);
  // Added last, so it decides landmark 0: ConvertData lets a later entry replace an earlier one.
  angles.emplace_back(0, ToEuler(q * r));
  return ConvertData(angles);
}

DataGroups::HandPoints HandResolver::SetGlobalOrigin(const DataGroups::HandPoints& hand) {
  DataGroups::HandPoints out;
  const Vector3 wrist = hand.Wrist();
  for (int32_t i = 0; i < 21; ++i) out.Data[i] = hand.Data[i] - wrist;
  return out;
}

void HandResolver::FingerAngleList::emplace_back(int32_t idx, Vector3 angle) {
  // FingerAngles adds at most 20 entries and Solve one more, which just fills the list.
  if (count_ == kCapacity) throw velto::Error("a hand has at most 21 joint entries");
  items_[count_++] = FingerAngle(idx, angle);
}

HandResolver::FingerAngleList HandResolver::FingerAngles(const DataGroups::HandPoints& hand,
                                                         HandType type) {
  const std::array<float, 20> X = GetXAngles(hand);
  const std::array<float, 20> Z = GetZAngles(hand);
  const bool right = type == HandType::Right;
  FingerAngleList angles;
  for (int32_t i = 0; i < 20; ++i) {
    float x = X[static_cast<size_t>(i)] * 1.1f;
    float z = Z[static_cast<size_t>(i)];
    // No entry leaves the joint at kUnset in the result. This covers landmarks without a measured
    // angle as well as a joint that measures exactly 0 in both.
    if (x == 0 && z == 0) continue;
    if (i >= 1 && i <= 4) {
      // The thumb bends about y.
      float y = x * 1.1f;
      // With an average bend of 20, y is 20 * 1.1 * 1.1 = 24.2, and the first thumb joint ends at
      // -0.8 on the right hand and 0.8 on the left.
      if (i == 1) y -= 25;
      if (!right) y = -y;
      angles.emplace_back(i, Vector3(0, y, right ? -10.0f : 10.0f));
      continue;
    }
    x = Clamp(x, -10, 110);
    if (x > 45) {
      // Past 45 degrees of bend the spread fades out and never turns inward.
      const float t = Clamp01((x - 45) / 45);
      z = z + (0 - z) * t;
      if (z < 0) z = 0;
    }
    // Mirrored only after the limits and the fade, so these are written once, for the left hand's
    // signs.
    if (right) {
      x = -x;
      z = -z;
    }
    angles.emplace_back(i, Vector3(0, z, x));
  }
  return angles;
}

DataGroups::HandData HandResolver::ConvertData(std::span<const FingerAngle> angles) {
  DataGroups::HandData data;
  for (const FingerAngle& a : angles) data.Set(a.idx, FromEuler(a.angle));
  return data;
}

std::array<float, 20> HandResolver::GetXAngles(const DataGroups::HandPoints& hand) {
  std::array<float, 20> result{};
  for (const auto& [s, e] : Fingers) {
    // Wrist, then the finger's four points.
    std::array<Vector3, 5> chain;
    chain[0] = hand.Wrist();
    for (int32_t k = s; k <= e; ++k) chain[static_cast<size_t>(k - s + 1)] = hand.Data[k];
    // Wrist, finger base and tip span the finger's bending plane. They are copied here, so
    // flattening the chain in the next loop does not shift the plane midway.
    const std::array<Vector3, 3> triangle = {chain[0], chain[1], chain[4]};
    for (Vector3& p : chain) p = HandResolverUtil::ProjectVecOnPlane(triangle, p);
    std::array<float, 3> a;
    HandResolverUtil::JointAngles(chain, a);
    // All three joints share the mean bend: 30, 60 and 30 degrees give 40 for each. The
    // fingertip's entry stays 0.
    const float avg = (a[0] + a[1] + a[2]) / static_cast<float>(e - s);
    for (int32_t k = s; k <= s + 2; ++k) result[static_cast<size_t>(k)] = avg;
  }
  return result;
}

std::array<float, 20> HandResolver::GetZAngles(const DataGroups::HandPoints& hand) {
  std::array<float, 20> result{};
  const Vector3 K = hand.PinkyMCP() - hand.IndexFingerMCP();
  const Vector3 U = hand.IndexFingerMCP() - hand.ThumbCMC();
  std::array<Vector3, 4> A, B;
  for (size_t j = 0; j < 4; ++j) {
    const auto [s, e] = Fingers[j + 1];
    // The finger's base is moved onto the line from index to pinky knuckle, so all four spreads
    // are measured from one straight row.
    A[j] = HandResolverUtil::ProjectPointOnVector(hand.Data[s], hand.IndexFingerMCP(),
                                                  hand.PinkyMCP());
    B[j] = hand.Data[e - 2];
  }
  for (size_t j = 0; j < 4; ++j) {
    const int32_t s = Fingers[j + 1][0];
    const Plane plane = HandResolverUtil::CreatePlaneAroundVector(K, A[j], U);
    const float d = plane.GetDistanceToPoint(B[j]);
    // Q is the joint's foot on the plane, and adding the normal times d leads back to the joint.
    // The angle between the two directions is the spread: a foot 4 away from A with d = -1 gives
    // about -14 degrees.
    const Vector3 Q = B[j] - plane.normal * d;
    float angle = Angle(Q - A[j], (Q + plane.normal * d) - A[j]);
    // Angle has no sign, so the side of the plane supplies it.
    if (d < 0) angle = -angle;
    result[static_cast<size_t>(s)] = Clamp(angle, -25, 25);
  }
  return result;
}

Vector3 HandResolverUtil::ProjectVecOnPlane(const std::array<Vector3, 3>& triangle, Vector3 vec) {
  // The normal is not unit length, hence the division by its square below. The projection plane
  // passes through the origin, which makes it the triangle's own plane once SetGlobalOrigin has
  // put the wrist there.
  const Vector3 n = Cross(triangle[1] - triangle[0], triangle[2] - triangle[0]);
  const float nn = Dot(n, n);
  // Points on one line span no plane (a finger in line with the wrist).
  if (!(nn > kMinSquaredLength)) return vec;
  return vec - n * (Dot(vec, n) / nn);
}

Vector3 HandResolverUtil::ProjectPointOnVector(Vector3 p, Vector3 a, Vector3 b) {
  const Vector3 ab = b - a;
  const float abab = Dot(ab, ab);
  if (!(abab > kMinSquaredLength)) return a;
  // The result may lie beyond a or b, as the line is not cut at its ends.
  return a + ab * (Dot(p - a, ab) / abab);
}

std::vector<float> HandResolverUtil::JointAngles(std::span<const Vector3> vertices) {
  // The guard keeps the unsigned subtraction from wrapping to a huge size; the call below then
  // throws for such a short chain.
  std::vector<float> angles(vertices.size() < 2 ? 0 : vertices.size() - 2);
  JointAngles(vertices, angles);
  return angles;
}

size_t HandResolverUtil::JointAngles(std::span<const Vector3> vertices, std::span<float> out) {
  if (vertices.size() < 2) {
    throw velto::Error("a joint chain needs at least 2 vertices, got " +
                       std::to_string(vertices.size()));
  }
  const size_t n = vertices.size() - 2;
  if (out.size() < n) {
    throw velto::Error("a chain of " + std::to_string(vertices.size()) + " vertices has " +
                       std::to_string(n) + " joint angles, room for " + std::to_string(out.size()));
  }
  for (size_t i = 0; i < n; ++i) {
    // The turn from one segment to the next, so a straight chain gives 0 and a right-angled corner
    // 90.
    out[i] = Angle(vertices[i + 1] - vertices[i], vertices[i + 2] - vertices[i + 1]);
  }
  return n;
}

Plane HandResolverUtil::CreatePlaneAroundVector(Vector3 vector, Vector3 C, Vector3 U) {
  const Vector3 Un = Normalize(U);
  const Vector3 W = Normalize(Cross(vector, U));
  // Three points evenly spaced on a unit circle around C, in the plane of U and W. That plane
  // contains U, and its normal is the part of vector at right angles to U.
  const Vector3 P1 = C + Un;
  const Vector3 P2 = C - Un * 0.5f - W * 0.8660254f;
  const Vector3 P3 = C - Un * 0.5f + W * 0.8660254f;
  // The order of the points sets which way the normal faces, and with it the sign of the spread in
  // GetZAngles.
  return Plane(P2, P3, P1);
}

}  // namespace SDKVelto
