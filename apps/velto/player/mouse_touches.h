// The viewer's mouse as touch: one snapshot of fingers per frame for
// TouchInput::SetTouches, so the touch camera answers a mouse the way it
// answers a phone.
//   left drag    one finger (pan, or a sticker's drag)
//   right drag   two fingers moved together, one up and left of the
//                cursor, one down and right, far enough apart on both axes
//                for the camera to read both yaw and pitch (orbit)
//   wheel        two fingers spreading (wheel away from the user) or closing
//                about the window's centre (zoom), one short pinch per burst
//                of wheel steps
// Positions are framebuffer pixels, origin bottom-left, y up. A press and a
// release inside one frame still give a began and, a frame later, an ended.
#pragma once

#include <optional>
#include <vector>

#include "math/vector.h"
#include "platform/scene/input.h"

namespace velto::cli {

class MouseTouches {
 public:
  // Frames without wheel steps after which a pinch lifts its fingers.
  static constexpr int kPinchIdleFrames = 8;
  // Pixels: half the orbit fingers' distance on each axis (the camera wants
  // them more than 200 apart), the pinch's starting half spread, and what
  // each wheel step adds to it (well over the camera's 10 px dead band).
  static constexpr float kOrbitHalfSpacing = 110.0f;
  static constexpr float kPinchStartHalfSpread = 150.0f;
  static constexpr float kPinchStep = 30.0f;

  // The window's framebuffer size: sets the pinch centre.
  void SetViewSize(int width, int height);

  void Press(bool right, Vector2 position);
  void Release(bool right, Vector2 position);
  void Move(Vector2 position);
  void Wheel(float steps);

  // The snapshot for the coming frame, or nothing when nothing changed (the
  // last snapshot's fingers rest where they were, as phases age).
  std::optional<std::vector<Touch>> Next();

 private:
  enum class Drag { None, Left, Right };
  std::vector<Touch> DragTouches(TouchPhase phase) const;

  float width_ = 1, height_ = 1;
  Drag drag_ = Drag::None;
  bool began_ = false, moved_ = false, released_ = false;
  Vector2 position_;
  // Pinch: spread now, wheel steps not yet sent, frames since the last step.
  bool pinching_ = false;
  float spread_ = 0;
  float pendingSteps_ = 0;
  int idleFrames_ = 0;
};

}  // namespace velto::cli
