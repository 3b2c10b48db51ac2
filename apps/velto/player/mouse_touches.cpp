/*
 * Turns mouse buttons, motion and wheel steps into finger snapshots. The event methods only record
 * state, and Next, called once per frame, sends one phase at a time: a drag's began, then its
 * ended, then a move. Events that arrive between two calls fold into one snapshot. Wheel steps
 * count only while no drag is held, and a new press counts only after the last drag's ended has
 * gone out.
 */
#include "mouse_touches.h"

#include <algorithm>
#include <cmath>

namespace velto::cli {

void MouseTouches::SetViewSize(int width, int height) {
  width_ = static_cast<float>(std::max(1, width));
  height_ = static_cast<float>(std::max(1, height));
}

void MouseTouches::Press(bool right, Vector2 position) {
  // One drag at a time; a pinch in progress gives way to it.
  if (drag_ != Drag::None) return;
  drag_ = right ? Drag::Right : Drag::Left;
  position_ = position;
  began_ = true;
  moved_ = released_ = false;
  pinching_ = false;
  pendingSteps_ = 0;
}

void MouseTouches::Release(bool right, Vector2 position) {
  if (drag_ != (right ? Drag::Right : Drag::Left)) return;
  position_ = position;
  released_ = true;
}

void MouseTouches::Move(Vector2 position) {
  if (drag_ == Drag::None || released_) return;
  position_ = position;
  moved_ = true;
}

void MouseTouches::Wheel(float steps) {
  if (drag_ != Drag::None || !std::isfinite(steps)) return;
  pendingSteps_ = std::clamp(pendingSteps_ + steps, -20.0f, 20.0f);
}

std::vector<Touch> MouseTouches::DragTouches(TouchPhase phase) const {
  if (drag_ == Drag::Left) return {Touch{0, phase, position_}};
  const float h = kOrbitHalfSpacing;
  // With the cursor at (400, 300) the fingers sit at (290, 410) and (510, 190), 220 pixels apart
  // on each axis.
  return {Touch{0, phase, {position_.x - h, position_.y + h}},
          Touch{1, phase, {position_.x + h, position_.y - h}}};
}

std::optional<std::vector<Touch>> MouseTouches::Next() {
  if (drag_ != Drag::None) {
    if (began_) {
      began_ = moved_ = false;
      return DragTouches(TouchPhase::Began);
    }
    // Ended goes before a pending move, whose motion is not lost: position_ already holds the
    // release point.
    if (released_) {
      std::vector<Touch> t = DragTouches(TouchPhase::Ended);
      drag_ = Drag::None;
      released_ = moved_ = false;
      return t;
    }
    if (moved_) {
      moved_ = false;
      return DragTouches(TouchPhase::Moved);
    }
    return std::nullopt;
  }

  const Vector2 c{0.5f * width_, 0.5f * height_};
  // One above the other: the camera reads it as a pinch, the distance
  // being what changes.
  auto pinch = [&](TouchPhase phase) {
    return std::vector<Touch>{Touch{0, phase, {c.x, c.y - spread_}},
                              Touch{1, phase, {c.x, c.y + spread_}}};
  };
  if (!pinching_) {
    if (pendingSteps_ == 0) return std::nullopt;
    // Fingers down first; the steps move them on the next frame, once the
    // camera has anchored the pinch.
    pinching_ = true;
    idleFrames_ = 0;
    spread_ = kPinchStartHalfSpread;
    return pinch(TouchPhase::Began);
  }
  if (pendingSteps_ != 0) {
    // Three steps from 150 give 240. The floor of 10 keeps the fingers from meeting or crossing
    // when the wheel closes them.
    spread_ = std::clamp(spread_ + kPinchStep * pendingSteps_, 10.0f, 4096.0f);
    pendingSteps_ = 0;
    idleFrames_ = 0;
    return pinch(TouchPhase::Moved);
  }
  if (++idleFrames_ >= kPinchIdleFrames) {
    pinching_ = false;
    return pinch(TouchPhase::Ended);
  }
  return std::nullopt;
}

}  // namespace velto::cli
