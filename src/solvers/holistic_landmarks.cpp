#include "solvers/holistic_landmarks.h"

#include <limits>
#include <string>

#include "platform/base/error.h"

namespace SDKVelto {

int32_t HolisticLandmarks::Count() const {
  // The intake caps list lengths far below this; a larger list is a caller bug.
  if (m_list->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw velto::Error("landmark set of " + std::to_string(m_list->size()) +
                       " points is larger than a landmark set can be");
  }
  return static_cast<int32_t>(m_list->size());
}

Vector4 HolisticLandmarks::operator[](int32_t i) const {
  if (i < 0 || static_cast<size_t>(i) >= m_list->size()) {
    throw velto::Error("landmark index " + std::to_string(i) + " is out of range for a set of " +
                       std::to_string(m_list->size()) + " points");
  }
  return (*m_list)[static_cast<size_t>(i)];
}

}  // namespace SDKVelto
