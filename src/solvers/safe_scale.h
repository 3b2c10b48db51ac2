// Keeps scale-free measures (ratios, directions, angles) finite on huge but
// finite coordinates.
#pragma once

#include <cmath>
#include <initializer_list>
#include <span>

#include "solvers/solver_math.h"

namespace SDKVelto::detail {

// Largest coordinate the solvers take unscaled: squares of differences and
// products of cross products of points this far apart stay well inside
// float range.
inline constexpr float kSafeCoordinate = 1048576.0f;  // 2^20

// A power of two that brings the largest coordinate within kSafeCoordinate;
// 1 for every set already within it (and for non-finite sets). A power of two
// changes no ratio or direction, so a measure taken on the scaled points is
// the measure of the points themselves.
inline float SafeScale(std::span<const Vector3> points) {
  float m = 0;
  for (const Vector3& p : points) {
    m = std::fmax(m, std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))));
  }
  if (!(m > kSafeCoordinate) || !std::isfinite(m)) return 1.0f;
  return std::ldexp(1.0f, 19 - std::ilogb(m));
}

inline float SafeScale(std::initializer_list<Vector3> points) {
  return SafeScale(std::span<const Vector3>(points.begin(), points.size()));
}

}  // namespace SDKVelto::detail
