// Helpers shared by the solver tests.
#pragma once

#include <cmath>
#include <vector>

#include "math/quaternion.h"

namespace SDKVelto::test {

// Degrees between two rotations, either sign of the quaternion.
inline float DegreesBetween(velto::Quaternion a, velto::Quaternion b) {
  return velto::Angle(velto::Normalize(a), velto::Normalize(b));
}

inline bool IsUnit(velto::Quaternion q) {
  return std::fabs(std::sqrt(velto::Dot(q, q)) - 1.0f) < 1e-4f;
}

}  // namespace SDKVelto::test
