// Small geometry kit for the sample avatar: vectors, skin weights, a vertex
// and triangle builder, tubes along bone chains and parametric surfaces with
// smooth normals. Everything is in the glTF frame of a VRM 0.x file (the
// avatar faces -Z, its left is -X), in metres.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace velto::testing::sample {

struct V3 {
  float x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(V3 a) { return std::sqrt(Dot(a, a)); }
// The zero vector's direction is taken as +Y, so callers never divide by 0.
inline V3 Unit(V3 a) {
  const float l = Length(a);
  return l > 1e-12f ? a * (1.0f / l) : V3{0, 1, 0};
}
inline V3 Lerp(V3 a, V3 b, float t) { return a + (b - a) * t; }
inline float Mix(float a, float b, float t) { return a + (b - a) * t; }
inline float Smooth(float t) {
  t = std::fmin(std::fmax(t, 0.0f), 1.0f);
  return t * t * (3 - 2 * t);
}
// Rotates p about the axis through `center` (unit `axis`) by `radians`.
V3 Rotate(V3 p, V3 center, V3 axis, float radians);

constexpr float kPi = 3.14159265f;
inline float Radians(float degrees) { return degrees * kPi / 180.0f; }

// Up to two joints per vertex. Weights are multiples of 1/64, so that their
// sum is exactly 1 in float (the glTF validator checks it).
struct Skin {
  std::array<uint16_t, 4> joints{};
  std::array<float, 4> weights{1, 0, 0, 0};

  static Skin One(uint16_t joint) { return Skin{{joint, 0, 0, 0}, {1, 0, 0, 0}}; }
  // `b`'s share is t (0..1), rounded to 1/64.
  static Skin Blend(uint16_t a, uint16_t b, float t);
};

// One primitive's vertices and triangles.
struct Geometry {
  std::vector<float> positions, normals, uvs, weights;
  std::vector<uint16_t> joints;
  std::vector<uint32_t> indices;

  uint32_t Vertex(V3 p, V3 n, float u, float v, const Skin& skin);
  V3 Pos(uint32_t i) const {
    return {positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]};
  }
  V3 Nrm(uint32_t i) const { return {normals[i * 3], normals[i * 3 + 1], normals[i * 3 + 2]}; }
  // Wound counter-clockwise seen from where the normals point (glTF's front
  // face); degenerate triangles are dropped.
  void Triangle(uint32_t a, uint32_t b, uint32_t c);
  size_t count() const { return positions.size() / 3; }
  // Appends another geometry's vertices and triangles.
  void Append(const Geometry& other);
};

// A parametric surface sampled on a (cols + 1) x (rows + 1) grid of (u, v) in
// [0, 1]^2 (with `wrap`, u = 1 is u = 0 and its column is shared). Normals
// come from the surface's own derivatives, so touching patches shade as one;
// `outside` gives, per point, a direction on the surface's outer side, which
// orients the normal (and is the normal where the derivatives vanish, at
// poles).
struct SurfaceSpec {
  int cols = 8, rows = 8;
  bool wrap = false;
  std::function<V3(float u, float v)> point;
  std::function<V3(float u, float v, V3 p)> outside;
  std::function<Skin(float u, float v, V3 p)> skin;
};
// Appends the grid; returns the index of its first vertex. Vertex (c, r) is
// first + r * stride + c with stride = cols + (wrap ? 0 : 1).
uint32_t AddSurface(Geometry& g, const SurfaceSpec& s);

// A tube through a chain of points (a limb along its bones), with an
// elliptical cross-section and optional round caps. Key i sits at `at`,
// the part from key i to key i + 1 is skinned to key i's joint, blending
// into the next joint around each inner key.
struct TubeKey {
  V3 at;
  float width;      // half size across, along `side`
  float thickness;  // half size along `up`
  uint16_t joint;
};
struct TubeSpec {
  std::vector<TubeKey> keys;
  V3 up{0, 1, 0};  // the thickness direction, made perpendicular to the tube
  int segments = 12;
  int rings_per_part = 3;
  bool cap_start = true, cap_end = true;
  float blend = 0.3f;  // share of each part near a joint that blends
};
void AddTube(Geometry& g, const TubeSpec& t);

// A whole ellipsoid on one joint.
void AddEllipsoid(Geometry& g, V3 center, V3 radii, int segments, int rings, uint16_t joint);

}  // namespace velto::testing::sample
