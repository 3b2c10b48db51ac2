#include <algorithm>
#include <cmath>

#include "math/mathf.h"
#include "math/quaternion.h"
#include "math/vector.h"

namespace velto {

namespace {
float MaxAbs(float a, float b) { return std::max(std::fabs(a), std::fabs(b)); }
}  // namespace

Vector3 Normalize(Vector3 v) {
  float len = v.Magnitude();
  if (std::isinf(len) && IsFinite(v)) {
    // The squares overflowed; the direction is still well defined.
    v = v / MaxAbs(MaxAbs(v.x, v.y), v.z);
    len = v.Magnitude();
  }
  return len > kNormalizeEpsilon ? v / len : Vector3::Zero();
}

float Angle(Vector3 a, Vector3 b) {
  // The product of squared lengths is formed in double so that tiny vectors
  // do not underflow to a false zero.
  float den = static_cast<float>(
      std::sqrt(static_cast<double>(a.SqrMagnitude()) * static_cast<double>(b.SqrMagnitude())));
  float dot = Dot(a, b);
  if (std::isfinite(den) && std::isfinite(dot)) {
    if (den < 1e-15f) return 0.0f;
    return std::acos(Clamp(dot / den, -1.0f, 1.0f)) * kRad2Deg;
  }
  // Lengths near the top of the float range: the same formula in double.
  double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
  double d = std::sqrt((ax * ax + ay * ay + az * az) * (bx * bx + by * by + bz * bz));
  if (!(d >= 1e-15)) return 0.0f;
  double c = (ax * bx + ay * by + az * bz) / d;
  return static_cast<float>(std::acos(std::clamp(c, -1.0, 1.0))) * kRad2Deg;
}

Vector3 SlerpVector(Vector3 a, Vector3 b, float t) {
  t = Clamp01(t);
  float la = a.Magnitude(), lb = b.Magnitude();
  // A zero operand has no direction: move straight, so a zero offset still
  // converges on its goal. Overflowing lengths take the same path.
  if (!(la >= kNormalizeEpsilon && lb >= kNormalizeEpsilon) || std::isinf(la) || std::isinf(lb)) {
    return LerpUnclamped(a, b, t);
  }
  Vector3 ua = a / la, ub = b / lb;
  float len = la + (lb - la) * t;
  float d = Clamp(Dot(ua, ub), -1.0f, 1.0f);
  float theta = std::acos(d);
  Vector3 dir;
  if (theta < 1e-4f) {
    dir = Normalize(LerpUnclamped(ua, ub, t));
  } else if (3.14159265f - theta < 1e-4f) {
    // Opposite directions: turn about any axis perpendicular to a.
    Vector3 axis = Cross(ua, std::fabs(ua.x) < 0.9f ? Vector3::Right() : Vector3::Up());
    dir = AngleAxis(theta * t * kRad2Deg, Normalize(axis)) * ua;
  } else {
    float s = std::sin(theta);
    dir = ua * (std::sin((1 - t) * theta) / s) + ub * (std::sin(t * theta) / s);
  }
  return dir * len;
}

Vector3 operator*(Quaternion q, Vector3 v) {
  float x2 = q.x * 2, y2 = q.y * 2, z2 = q.z * 2;
  float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
  float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
  float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
  return {(1 - (yy + zz)) * v.x + (xy - wz) * v.y + (xz + wy) * v.z,
          (xy + wz) * v.x + (1 - (xx + zz)) * v.y + (yz - wx) * v.z,
          (xz - wy) * v.x + (yz + wx) * v.y + (1 - (xx + yy)) * v.z};
}

Quaternion Normalize(Quaternion q) {
  float len = std::sqrt(Dot(q, q));
  if (std::isinf(len) && IsFinite(q)) {
    float m = MaxAbs(MaxAbs(q.x, q.y), MaxAbs(q.z, q.w));
    q = {q.x / m, q.y / m, q.z / m, q.w / m};
    len = std::sqrt(Dot(q, q));
  }
  if (!(len >= 1e-6f) || !std::isfinite(len)) return Quaternion::Identity();
  // Already unit length (the usual case on the per-step path): as it is.
  if (len == 1.0f) return q;
  return {q.x / len, q.y / len, q.z / len, q.w / len};
}

Quaternion FromEuler(float x, float y, float z) {
  float hx = x * kDeg2Rad * 0.5f, hy = y * kDeg2Rad * 0.5f, hz = z * kDeg2Rad * 0.5f;
  float cx = std::cos(hx), sx = std::sin(hx);
  float cy = std::cos(hy), sy = std::sin(hy);
  float cz = std::cos(hz), sz = std::sin(hz);
  return {sx * cy * cz + cx * sy * sz, cx * sy * cz - sx * cy * sz, cx * cy * sz - sx * sy * cz,
          cx * cy * cz + sx * sy * sz};
}

namespace {
constexpr float kPoleSin = 0.9999995f;

float WrapDegrees(float a) {
  if (a < -0.005729578f) a += 360.0f;
  if (a > 359.99426f) a -= 360.0f;
  return a;
}
}  // namespace

Vector3 ToEuler(Quaternion in) {
  Quaternion q = Normalize(in);
  float sinx = Clamp(2 * (q.w * q.x - q.y * q.z), -1.0f, 1.0f);
  float x = std::asin(sinx);
  float y, z;
  // Near the pole the two atan2 below lose their arguments to rounding, while
  // the pole form drops a z that is not quite zero; this threshold balances
  // the two (a round trip stays within about 0.13 degrees there).
  if (std::fabs(sinx) >= kPoleSin) {
    // Gimbal lock: only y - z (or y + z) is determined; put it all in y.
    z = 0;
    y = 2 * std::atan2(q.y, q.w);
  } else {
    y = std::atan2(2 * (q.x * q.z + q.w * q.y), 1 - 2 * (q.x * q.x + q.y * q.y));
    z = std::atan2(2 * (q.x * q.y + q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z));
  }
  return {WrapDegrees(x * kRad2Deg), WrapDegrees(y * kRad2Deg), WrapDegrees(z * kRad2Deg)};
}

Quaternion LookRotation(Vector3 forward, Vector3 up) {
  Vector3 f = Normalize(forward);
  float len = forward.Magnitude();
  if (!(len >= 1e-5f)) return Quaternion::Identity();
  // Normalize gives zero at exactly 1e-5; the direction is still usable.
  if (f == Vector3::Zero()) f = forward / len;
  Vector3 r = Cross(Normalize(up), f);
  if (r.Magnitude() < 1e-5f) {
    // Up is parallel to forward (or zero). Take the shortest turn from +z
    // to forward, which is also what a forward just off the up axis gives.
    Vector3 axis = Cross(Vector3::Forward(), f);
    float w = 1.0f + f.z;
    if (w < 1e-6f) return Quaternion{0, 1, 0, 0};  // straight back: half a turn about y
    return Normalize(Quaternion{axis.x, axis.y, axis.z, w});
  }
  r = Normalize(r);
  Vector3 u = Cross(f, r);
  // Rotation matrix with columns r, u, f, to quaternion.
  float m00 = r.x, m01 = u.x, m02 = f.x;
  float m10 = r.y, m11 = u.y, m12 = f.y;
  float m20 = r.z, m21 = u.z, m22 = f.z;
  float trace = m00 + m11 + m22;
  Quaternion q;
  if (trace > 0) {
    float s = std::sqrt(trace + 1.0f) * 2;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    float s = std::sqrt(1.0f + m00 - m11 - m22) * 2;
    q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    float s = std::sqrt(1.0f + m11 - m00 - m22) * 2;
    q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    float s = std::sqrt(1.0f + m22 - m00 - m11) * 2;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  return Normalize(q);
}

Quaternion Slerp(Quaternion a, Quaternion b, float t) {
  t = Clamp01(t);
  a = Normalize(a);
  b = Normalize(b);
  float d = Dot(a, b);
  if (d < 0) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  if (1 - d < 1e-6f) {
    return Normalize(Quaternion{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                                a.w + (b.w - a.w) * t});
  }
  float theta = std::acos(std::min(d, 1.0f));
  float s = std::sin(theta);
  float wa = std::sin((1 - t) * theta) / s, wb = std::sin(t * theta) / s;
  return Normalize(Quaternion{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb,
                              a.w * wa + b.w * wb});
}

Quaternion AngleAxis(float angle, Vector3 axis) {
  Vector3 n = Normalize(axis);
  if (n == Vector3::Zero()) return Quaternion::Identity();
  float h = angle * kDeg2Rad * 0.5f;
  float s = std::sin(h);
  return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

float Angle(Quaternion a, Quaternion b) {
  float d = std::min(std::fabs(Dot(a, b)), 1.0f);
  return d > 0.999999f ? 0.0f : std::acos(d) * 2.0f * kRad2Deg;
}

float SmoothDamp(float current, float target, float& velocity, float smoothTime, float maxSpeed,
                 float deltaTime) {
  const float goal = target;
  smoothTime = std::max(0.0001f, smoothTime);
  float omega = 2.0f / smoothTime;
  float x = omega * deltaTime;
  float e = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
  float maxChange = maxSpeed * smoothTime;
  float change = Clamp(current - goal, -maxChange, maxChange);
  float temp = (velocity + omega * change) * deltaTime;
  velocity = (velocity - omega * temp) * e;
  float output = (current - change) + (change + temp) * e;
  if ((goal - current > 0.0f) == (output > goal)) {
    output = goal;
    velocity = 0.0f;
  }
  if (!std::isfinite(output) || !std::isfinite(velocity)) {
    // Only a huge step or speed overflows the terms; the spring has settled.
    output = goal;
    velocity = 0.0f;
  }
  return output;
}

}  // namespace velto
