#pragma once

#include "math/vector.h"

namespace velto {

// normal is unit length, or zero for three points on a line.
struct Plane {
  Vector3 normal;
  float distance = 0;

  Plane() = default;
  Plane(Vector3 n, float d) : normal(n), distance(d) {}
  // Through a, b and c, facing along Cross(b - a, c - a).
  Plane(Vector3 a, Vector3 b, Vector3 c)
      : normal(Normalize(Cross(b - a, c - a))), distance(-Dot(normal, a)) {}

  float GetDistanceToPoint(Vector3 p) const { return Dot(normal, p) + distance; }
};

}  // namespace velto
