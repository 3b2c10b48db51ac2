/*
 * Translates touch phases to and from text and maintains the list of current touches. SetTouches
 * runs CheckTouches first and only then replaces the list, so a refused batch leaves the old one
 * in place. GetTouch reads from that list until EndFrame ages it for the next frame.
 */
#include "platform/scene/input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "platform/base/error.h"

namespace velto {

std::optional<TouchPhase> ParseTouchPhase(std::string_view text) {
  if (text == "began") return TouchPhase::Began;
  if (text == "moved") return TouchPhase::Moved;
  if (text == "stationary") return TouchPhase::Stationary;
  if (text == "ended") return TouchPhase::Ended;
  if (text == "cancelled" || text == "canceled") return TouchPhase::Canceled;
  return std::nullopt;
}

const char* TouchPhaseName(TouchPhase phase) {
  switch (phase) {
    case TouchPhase::Began:
      return "began";
    case TouchPhase::Moved:
      return "moved";
    case TouchPhase::Stationary:
      return "stationary";
    case TouchPhase::Ended:
      return "ended";
    case TouchPhase::Canceled:
      // Of the two spellings ParseTouchPhase accepts, this is the one written, so names survive a
      // round trip.
      return "cancelled";
  }
  return "?";
}

// The reference points into touches_, so don't hold it across SetTouches, EndFrame or Clear.
const Touch& TouchInput::GetTouch(size_t index) const {
  if (index >= touches_.size()) {
    throw Error("touch " + std::to_string(index) + " requested, " +
                std::to_string(touches_.size()) + " down");
  }
  return touches_[index];
}

void TouchInput::CheckTouches(std::span<const Touch> touches) {
  // This bound is also what lets SetTouches copy into its fixed-size array.
  if (touches.size() > kMaxTouches) {
    throw Error(std::to_string(touches.size()) + " touches at once; at most " +
                std::to_string(kMaxTouches) + " are tracked");
  }
  for (size_t i = 0; i < touches.size(); ++i) {
    const Touch& t = touches[i];
    if (!std::isfinite(t.position.x) || !std::isfinite(t.position.y)) {
      throw Error("touch " + std::to_string(t.fingerId) + ": position is not finite");
    }
    // Compares with earlier touches only: ids 3, 7, 3 throw at i = 2, j = 0.
    for (size_t j = 0; j < i; ++j) {
      if (touches[j].fingerId == t.fingerId) {
        throw Error("touch finger id " + std::to_string(t.fingerId) + " given twice");
      }
    }
  }
}

void TouchInput::SetTouches(std::span<const Touch> touches) {
  CheckTouches(touches);
  // By way of the stack (the span may be this snapshot itself) into the
  // snapshot's own storage: a host sets touches every frame.
  std::array<Touch, kMaxTouches> next;
  std::copy(touches.begin(), touches.end(), next.begin());
  touches_.assign(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(touches.size()));
  for (Touch& t : touches_) {
    t.position.x = std::clamp(t.position.x, -kMaxCoordinate, kMaxCoordinate);
    t.position.y = std::clamp(t.position.y, -kMaxCoordinate, kMaxCoordinate);
  }
}

void TouchInput::EndFrame() {
  // Removal must come before the loop below, which would otherwise turn ended touches stationary
  // and keep them.
  std::erase_if(touches_, [](const Touch& t) {
    return t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled;
  });
  for (Touch& t : touches_) t.phase = TouchPhase::Stationary;
}

}  // namespace velto
