// Hand landmark set -> wrist rotation and the bend and spread of each finger
// joint. Stateless.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "solvers/data_groups.h"
#include "solvers/holistic_landmarks.h"

namespace SDKVelto {

class HandResolver {
 public:
  enum class HandType : int32_t { Left = 0, Right = 1 };

  // One joint's result: its HandData position and Euler angles in degrees,
  // as FromEuler takes them.
  struct FingerAngle {
    int32_t idx = 0;
    Vector3 angle;
    FingerAngle() = default;
    FingerAngle(int32_t idx_, Vector3 angle_) : idx(idx_), angle(angle_) {}
  };

  // The joints' entries, held inline: one per hand point at most (the wrist
  // and twenty joints), so solving a hand allocates nothing.
  class FingerAngleList {
   public:
    static constexpr size_t kCapacity = 21;
    // Throws velto::Error when full.
    void emplace_back(int32_t idx, Vector3 angle);
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const FingerAngle* begin() const { return items_.data(); }
    const FingerAngle* end() const { return items_.data() + count_; }
    const FingerAngle& operator[](size_t i) const { return items_.at(i); }
    operator std::span<const FingerAngle>() const { return {items_.data(), count_}; }

   private:
    std::array<FingerAngle, kCapacity> items_{};
    size_t count_ = 0;
  };

  // First and last hand point of thumb, index, middle, ring and little finger.
  static constexpr std::array<std::array<int32_t, 2>, 5> Fingers = {
      {{1, 4}, {5, 8}, {9, 12}, {13, 16}, {17, 20}}};

  // Points 0..Count-1 are taken (x, y, z), the rest stay at the origin; a set
  // of more than 21 points throws velto::Error. Any finite set gives finite
  // rotations; joints the solver makes no entry for (tips, straight joints)
  // keep the all-zero quaternion.
  static DataGroups::HandData SolveLeftHand(const HolisticLandmarks& landmarks);
  static DataGroups::HandData SolveRightHand(const HolisticLandmarks& landmarks);
  static DataGroups::HandData SolveLeftHand(const DataGroups::HandPoints& hand);
  static DataGroups::HandData SolveRightHand(const DataGroups::HandPoints& hand);

  // Every point less the wrist, so the wrist is the origin.
  static DataGroups::HandPoints SetGlobalOrigin(const DataGroups::HandPoints& hand);
  // The joints' bend and spread entries, in position order.
  static FingerAngleList FingerAngles(const DataGroups::HandPoints& hand, HandType type);
  // A later entry for a position replaces an earlier one.
  static DataGroups::HandData ConvertData(std::span<const FingerAngle> angles);
  // Bend per hand point in degrees: each finger's mean joint angle at its
  // three joints; 0 at 0, 4, 8, 12 and 16. Expects the wrist at the origin.
  static std::array<float, 20> GetXAngles(const DataGroups::HandPoints& hand);
  // Spread of the four long fingers at 5, 9, 13 and 17, in [-25, 25]; 0
  // elsewhere.
  static std::array<float, 20> GetZAngles(const DataGroups::HandPoints& hand);

 private:
  static DataGroups::HandData Solve(const DataGroups::HandPoints& hand, HandType type);
};

struct HandResolverUtil {
  // vec projected onto the plane through the origin normal to the triangle;
  // vec itself when the triangle has no area (|normal|^2 <= 1e-12).
  static Vector3 ProjectVecOnPlane(const std::array<Vector3, 3>& triangle, Vector3 vec);
  // p projected onto the line through a and b; a when a and b coincide
  // (|b - a|^2 <= 1e-12).
  static Vector3 ProjectPointOnVector(Vector3 p, Vector3 a, Vector3 b);
  // The angle at each inner vertex of a chain, degrees; a straight chain
  // gives 0. Fewer than 2 vertices throws velto::Error.
  static std::vector<float> JointAngles(std::span<const Vector3> vertices);
  // The same into out, which needs vertices.size() - 2 slots (velto::Error
  // otherwise); returns the number written. Allocates nothing.
  static size_t JointAngles(std::span<const Vector3> vertices, std::span<float> out);
  // The plane through C spanned by U and Cross(vector, U); its normal lies
  // along the part of vector at right angles to U, pointing the other way.
  static Plane CreatePlaneAroundVector(Vector3 vector, Vector3 C, Vector3 U);
};

}  // namespace SDKVelto
