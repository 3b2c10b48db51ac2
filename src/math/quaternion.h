// Rotations as (x, y, z, w) 32-bit quaternions. Euler angles are in degrees,
// applied about z, then x, then y.
#pragma once

#include "math/vector.h"

namespace velto {

struct Quaternion {
  float x = 0, y = 0, z = 0, w = 1;

  constexpr Quaternion() = default;
  constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr bool operator==(const Quaternion&) const = default;

  static constexpr Quaternion Identity() { return {0, 0, 0, 1}; }
};

// Hamilton product: rotating by a * b applies b first, then a.
inline Quaternion operator*(Quaternion q, Quaternion r) {
  // clang-format off
  return {q.w * r.x + q.x * r.w + q.y * r.z - q.z * r.y,
          q.w * r.y + q.y * r.w + q.z * r.x - q.x * r.z,
          q.w * r.z + q.z * r.w + q.x * r.y - q.y * r.x,
          q.w * r.w - q.x * r.x - q.y * r.y - q.z * r.z};
  // clang-format on
}

// Rotates v by q (q taken as unit length).
Vector3 operator*(Quaternion q, Vector3 v);

inline float Dot(Quaternion a, Quaternion b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
inline bool IsFinite(Quaternion q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Unit length, or identity when the length is below 1e-6 (or not finite).
Quaternion Normalize(Quaternion q);
// The inverse rotation of a unit quaternion.
inline Quaternion Inverse(Quaternion q) { return {-q.x, -q.y, -q.z, q.w}; }

// Rotation about z by z degrees, then about x by x, then about y by y.
Quaternion FromEuler(float x, float y, float z);
inline Quaternion FromEuler(Vector3 e) { return FromEuler(e.x, e.y, e.z); }

// Angles (x, y, z) with FromEuler(x, y, z) == q, each in [0, 360) up to the
// wrap tolerance (-0.005729578 and 359.99426 are left as they are). The input
// is normalised first and the pitch argument clamped, so any finite input
// gives finite angles; at the poles z is 0.
Vector3 ToEuler(Quaternion q);

// +z along forward, +y in the plane of forward and up on up's side.
// Identity for |forward| < 1e-5. When forward is parallel to up (or up is
// zero) the result is the shortest turn from +z to forward, which is the
// limit of a forward just off the world up axis.
Quaternion LookRotation(Vector3 forward, Vector3 up = Vector3::Up());

// Spherical interpolation along the shorter arc, t clamped to [0, 1].
// Inputs are normalised first (so the zero quaternion counts as identity);
// inputs with 1 - |dot| < 1e-6 use normalised lerp. The result is unit.
Quaternion Slerp(Quaternion a, Quaternion b, float t);

// Rotation by angle degrees about axis; identity for a (nearly) zero axis.
Quaternion AngleAxis(float angle, Vector3 axis);

// Degrees between two rotations: d = min(|Dot(a, b)|, 1); 0 when
// d > 0.999999, else acos(d) * 2 in degrees.
float Angle(Quaternion a, Quaternion b);

}  // namespace velto
