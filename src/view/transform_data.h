// A saved placement of a scene object: world rotation, local scale, world
// position, in that order.
#pragma once

#include "math/quaternion.h"
#include "math/vector.h"

namespace SDKVelto {

struct TransformData {
  velto::Quaternion rotation{0, 0, 0, 0};
  velto::Vector3 localScale;
  velto::Vector3 position;

  TransformData() = default;
  TransformData(velto::Quaternion rotation_, velto::Vector3 localScale_, velto::Vector3 position_)
      : rotation(rotation_), localScale(localScale_), position(position_) {}
};

}  // namespace SDKVelto
