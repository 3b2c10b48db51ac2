// The small three-component vector the pupil measure works with. Its
// operations leave their operands alone and return new values.
#pragma once

namespace SDKVelto {

class Vector {
 public:
  float x = 0;
  float y = 0;
  float z = 0;

  Vector() = default;
  Vector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

  Vector Subtract(const Vector& v) const { return {x - v.x, y - v.y, z - v.z}; }
  Vector Multiply(float scalar) const { return {x * scalar, y * scalar, z * scalar}; }
  Vector Add(const Vector& v) const { return {x + v.x, y + v.y, z + v.z}; }
  // this + (v - this) * fraction; the fraction is not clamped.
  Vector Lerp(const Vector& v, float fraction) const {
    return v.Subtract(*this).Multiply(fraction).Add(*this);
  }
  // With d == 2 the distance in the x-y plane, otherwise over x, y and z. The
  // differences are single precision, the rest double, the result single.
  float Distance(const Vector& v, int d) const;
};

}  // namespace SDKVelto
