/*
 * Euclidean distance between two vectors, with z optional.
 */
#include "solvers/vector.h"

#include <cmath>

namespace SDKVelto {

float Vector::Distance(const Vector& v, int d) const {
  const double dx = x - v.x;
  const double dy = y - v.y;
  // A difference of 1e30 squares to 1e60, which only double can hold.
  double sum = dx * dx + dy * dy;
  if (d != 2) {
    const double dz = z - v.z;
    sum += dz * dz;
  }
  return static_cast<float>(std::sqrt(sum));
}

}  // namespace SDKVelto
