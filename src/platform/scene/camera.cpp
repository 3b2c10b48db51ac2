/*
 * Derives the view and projection matrices from the transform and lens settings, and maps world
 * points to pixels. WorldToScreenPoint reuses ViewMatrix but works out the projection scale
 * itself, so a change to ProjectionMatrix's x or y scale must be repeated there.
 */
#include "platform/scene/camera.h"

#include <cmath>
#include <string>

#include "math/mathf.h"
#include "platform/base/error.h"
#include "platform/scene/screen.h"

namespace velto {

void Camera::SetFieldOfView(float degrees) {
  if (!std::isfinite(degrees)) throw Error("Camera field of view is not a finite number");
  // The upper bound keeps the half angle at or below 89.5 degrees, short of where the tangent
  // blows up; the lower one avoids dividing by zero.
  fieldOfView_ = Clamp(degrees, 0.01f, 179.0f);
}

void Camera::SetClipPlanes(float nearPlane, float farPlane) {
  if (!std::isfinite(nearPlane) || !std::isfinite(farPlane) || !(nearPlane > 0) ||
      !(farPlane > nearPlane)) {
    throw Error("Camera clip planes need 0 < near < far, got " + std::to_string(nearPlane) +
                " and " + std::to_string(farPlane));
  }
  near_ = nearPlane;
  far_ = farPlane;
}

float Camera::aspect() const {
  return screen_ ? static_cast<float>(screen_->width()) / static_cast<float>(screen_->height())
                 : 1.0f;
}

Matrix4x4 Camera::ViewMatrix() const {
  Quaternion inv = Inverse(rotation());
  Matrix4x4 v = Matrix4x4::TRS(Vector3::Zero(), inv, Vector3::One());
  // Inverting "rotate, then move" gives inv * (p - position), so the translation column is -(inv *
  // position).
  Vector3 t = -(inv * position());
  v(0, 3) = t.x;
  v(1, 3) = t.y;
  v(2, 3) = t.z;
  return v;
}

Matrix4x4 Camera::ProjectionMatrix() const {
  float f = 1.0f / std::tan(fieldOfView_ * kDeg2Rad * 0.5f);
  Matrix4x4 p;
  p.m.fill(0);
  p(0, 0) = f / aspect();
  p(1, 1) = f;
  p(2, 2) = (far_ + near_) / (far_ - near_);
  p(2, 3) = -2.0f * far_ * near_ / (far_ - near_);
  p(3, 2) = 1.0f;
  return p;
}

Vector3 Camera::WorldToScreenPoint(Vector3 p) const {
  Vector3 v = ViewMatrix().MultiplyPoint(p);
  float f = 1.0f / std::tan(fieldOfView_ * kDeg2Rad * 0.5f);
  // A point in the camera's own plane has no projection; keep it finite.
  float z = std::fabs(v.z) < 1e-7f ? (v.z < 0 ? -1e-7f : 1e-7f) : v.z;
  float ndcX = f / aspect() * v.x / z;
  float ndcY = f * v.y / z;
  float w = screen_ ? static_cast<float>(screen_->width()) : 1.0f;
  float h = screen_ ? static_cast<float>(screen_->height()) : 1.0f;
  // With a 90 degree field of view f is 1, so v.y = 5 at v.z = 10 gives ndcY 0.5, or 750 on a 1000
  // pixel high screen.
  return {(ndcX + 1) * 0.5f * w, (ndcY + 1) * 0.5f * h, v.z};
}

}  // namespace velto
