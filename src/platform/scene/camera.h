// The camera as a component: its placement is its object's Transform. The
// runtime makes the main camera ("Main Camera") and ties it to its Screen.
// Camera space is left-handed like the world: the camera looks along its +z,
// +x right, +y up.
#pragma once

#include "math/matrix.h"
#include "math/quaternion.h"
#include "math/vector.h"
#include "platform/scene/scene.h"

namespace velto {

class Screen;

class Camera : public Component {
 public:
  Vector3 position() const { return transform()->position(); }
  Quaternion rotation() const { return transform()->rotation(); }
  void SetPosition(Vector3 p) { transform()->SetPosition(p); }
  void SetRotation(Quaternion q) { transform()->SetRotation(q); }
  Vector3 right() const { return transform()->right(); }
  Vector3 up() const { return transform()->up(); }
  Vector3 forward() const { return transform()->forward(); }

  // Vertical field of view in degrees, default 60. The setter clamps to
  // [0.01, 179] and throws velto::Error for a value that is not finite.
  float fieldOfView() const { return fieldOfView_; }
  void SetFieldOfView(float degrees);
  // Default 0.3 and 1000. Throws velto::Error unless 0 < near < far, finite.
  float nearClipPlane() const { return near_; }
  float farClipPlane() const { return far_; }
  void SetClipPlanes(float nearPlane, float farPlane);

  // Width / height of the screen it draws to; 1 without a screen.
  float aspect() const;
  void SetScreen(const Screen* screen) { screen_ = screen; }
  const Screen* screen() const { return screen_; }

  // World -> camera space (rotation and position only, no scale).
  Matrix4x4 ViewMatrix() const;
  // Camera space -> OpenGL clip space: near maps to z = -1, far to +1, w = z.
  Matrix4x4 ProjectionMatrix() const;
  // World point -> screen pixels, origin bottom-left, y up; z is the depth
  // along the camera's forward (negative behind it).
  Vector3 WorldToScreenPoint(Vector3 p) const;

 private:
  float fieldOfView_ = 60.0f;
  float near_ = 0.3f;
  float far_ = 1000.0f;
  const Screen* screen_ = nullptr;
};

}  // namespace velto
