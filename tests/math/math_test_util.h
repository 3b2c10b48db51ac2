// Comparisons for the math tests: rotations compare as rotations (q and -q
// are the same), measured by the chord between them, which stays accurate for
// tiny angles where acos of a dot product does not.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "math/quaternion.h"
#include "math/vector.h"

namespace velto {

inline std::ostream& operator<<(std::ostream& os, Vector3 v) {
  return os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
inline std::ostream& operator<<(std::ostream& os, Quaternion q) {
  return os << "(" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ")";
}

}  // namespace velto

namespace velto_test {

// Degrees between two unit quaternions taken as rotations.
inline double RotationGap(velto::Quaternion a, velto::Quaternion b) {
  auto chord = [&](double s) {
    double dx = a.x - s * b.x, dy = a.y - s * b.y, dz = a.z - s * b.z, dw = a.w - s * b.w;
    return std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
  };
  double c = std::fmin(chord(1), chord(-1));
  return 4 * std::asin(std::fmin(1.0, c / 2)) * 57.29577951308232;
}

inline ::testing::AssertionResult SameRotation(velto::Quaternion a, velto::Quaternion b,
                                               double toleranceDeg = 1e-3) {
  double gap = RotationGap(a, b);
  if (gap <= toleranceDeg) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " and " << b << " differ by " << gap << " degrees";
}

inline ::testing::AssertionResult Near(velto::Vector3 a, velto::Vector3 b, float tol = 1e-5f) {
  if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << a << " is not within " << tol << " of " << b;
}

inline ::testing::AssertionResult Near(velto::Quaternion a, velto::Quaternion b,
                                       float tol = 1e-5f) {
  if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol &&
      std::fabs(a.w - b.w) <= tol) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << a << " is not within " << tol << " of " << b;
}

inline float Length(velto::Quaternion q) { return std::sqrt(velto::Dot(q, q)); }

}  // namespace velto_test
