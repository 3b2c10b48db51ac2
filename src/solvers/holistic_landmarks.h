// One landmark set as the intake hands it to a solver.
#pragma once

#include <cstdint>
#include <vector>

#include "solvers/solver_math.h"

namespace SDKVelto {

// x, y, z as the intake scaled them; w is the host's visibility score.
// The set shares the caller's list rather than copying it, so the list must
// outlive every solve that reads the set.
class HolisticLandmarks {
 public:
  explicit HolisticLandmarks(std::vector<Vector4>& list) : m_list(&list) {}
  // A temporary list would be gone before the solve reads it.
  explicit HolisticLandmarks(std::vector<Vector4>&&) = delete;

  // Point i; throws velto::Error when i is below 0 or at or beyond Count().
  Vector4 operator[](int32_t i) const;
  int32_t Count() const;

 private:
  std::vector<Vector4>* m_list;
};

}  // namespace SDKVelto
