// The guard of every eased value. An eased value starts each step from its
// own previous value, so one non-finite value would stay for good.
#pragma once

#include <type_traits>

#include "math/mathf.h"
#include "math/quaternion.h"
#include "math/vector.h"

namespace velto {

// One easing step: value becomes step(value), or step(restart) when value is
// not finite; a result that is not finite is not taken and value keeps what
// it had (restart, when value was not finite). Returns whether the result was
// taken. Pass the goal as restart, or value itself where nothing may stand in
// for it. T is float, Vector3, Quaternion, or any type with an IsFinite found
// beside it.
// restart may also be a function giving it, called only when needed.
template <typename T, typename Restart, typename Step>
bool EaseFinite(T& value, Restart&& restart, Step&& step) {
  if (!IsFinite(value)) {
    if constexpr (std::is_invocable_v<Restart>) {
      value = restart();
    } else {
      value = restart;
    }
  }
  const T next = step(static_cast<const T&>(value));
  if (!IsFinite(next)) return false;
  value = next;
  return true;
}

}  // namespace velto
