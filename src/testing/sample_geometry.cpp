/*
 * Builds skinned triangle meshes by sampling functions of (u, v) over a grid. AddTube and
 * AddEllipsoid only describe a shape, as point, outside and skin callbacks in a SurfaceSpec;
 * AddSurface evaluates them and feeds the results to a Geometry. There Vertex must run before
 * Triangle, because Triangle reads the stored positions and normals to drop or turn a face.
 * Indices are absolute within one Geometry, so adding to a filled one offsets them by its vertex
 * count.
 */
#include "testing/sample_geometry.h"

#include <algorithm>

namespace velto::testing::sample {

V3 Rotate(V3 p, V3 center, V3 axis, float radians) {
  // Rodrigues' formula.
  const V3 v = p - center;
  const float c = std::cos(radians), s = std::sin(radians);
  const V3 r = v * c + Cross(axis, v) * s + axis * (Dot(axis, v) * (1 - c));
  return center + r;
}

Skin Skin::Blend(uint16_t a, uint16_t b, float t) {
  // Rounding to 64ths keeps both weights exact in float: t = 0.3 gives 19.2, so 19, hence 0.296875
  // and 0.703125. The clamp also covers t outside 0..1.
  const int share = std::clamp(static_cast<int>(std::lround(t * 64.0f)), 0, 64);
  // A joint with no share, or the same joint twice, collapses to a single influence, so no vertex
  // lists a joint twice.
  if (share == 0 || a == b) return One(a);
  if (share == 64) return One(b);
  const float wb = static_cast<float>(share) / 64.0f;
  return Skin{{a, b, 0, 0}, {1.0f - wb, wb, 0, 0}};
}

uint32_t Geometry::Vertex(V3 p, V3 n, float u, float v, const Skin& skin) {
  // Taken before the inserts, since count() is derived from positions and grows with them.
  const uint32_t index = static_cast<uint32_t>(count());
  positions.insert(positions.end(), {p.x, p.y, p.z});
  n = Unit(n);
  normals.insert(normals.end(), {n.x, n.y, n.z});
  uvs.insert(uvs.end(), {u, v});
  joints.insert(joints.end(), skin.joints.begin(), skin.joints.end());
  weights.insert(weights.end(), skin.weights.begin(), skin.weights.end());
  return index;
}

void Geometry::Triangle(uint32_t a, uint32_t b, uint32_t c) {
  const V3 face = Cross(Pos(b) - Pos(a), Pos(c) - Pos(a));
  // The cross product's length is twice the triangle's area, so this drops faces with coinciding
  // corners, as in the first row at a pole. Their vertices stay, which keeps grid indices regular.
  if (Dot(face, face) < 1e-24f) return;
  // The summed corner normals decide the front side, so callers may pass corners in either order.
  if (Dot(face, Nrm(a) + Nrm(b) + Nrm(c)) < 0) std::swap(b, c);
  indices.insert(indices.end(), {a, b, c});
}

void Geometry::Append(const Geometry& o) {
  // Must be read before positions grows: with 10 vertices present, index 2 of `o` becomes 12. `o`
  // must be a different object, as its ranges are inserted into these vectors.
  const uint32_t base = static_cast<uint32_t>(count());
  positions.insert(positions.end(), o.positions.begin(), o.positions.end());
  normals.insert(normals.end(), o.normals.begin(), o.normals.end());
  uvs.insert(uvs.end(), o.uvs.begin(), o.uvs.end());
  joints.insert(joints.end(), o.joints.begin(), o.joints.end());
  weights.insert(weights.end(), o.weights.begin(), o.weights.end());
  for (uint32_t i : o.indices) indices.push_back(base + i);
}

uint32_t AddSurface(Geometry& g, const SurfaceSpec& s) {
  const int cols = std::max(1, s.cols), rows = std::max(1, s.rows);
  // With 8 columns a row holds 9 vertices, or 8 when wrapped, because the last cell then reuses
  // column 0.
  const int stride = cols + (s.wrap ? 0 : 1);
  const uint32_t first = static_cast<uint32_t>(g.count());
  const float h = 1e-3f;
  for (int r = 0; r <= rows; ++r) {
    const float v = float(r) / float(rows);
    for (int c = 0; c < stride; ++c) {
      const float u = float(c) / float(cols);
      const V3 p = s.point(u, v);
      // Central differences inside, one-sided at open edges.
      const float u0 = s.wrap ? u - h : std::max(0.0f, u - h);
      const float u1 = s.wrap ? u + h : std::min(1.0f, u + h);
      const float v0 = std::max(0.0f, v - h), v1 = std::min(1.0f, v + h);
      // The differences aren't divided by the step, since only the direction of their cross
      // product is used.
      const V3 du = s.point(u1, v) - s.point(u0, v);
      const V3 dv = s.point(u, v1) - s.point(u, v0);
      const V3 out = s.outside(u, v, p);
      V3 n = Cross(du, dv);
      // The first test is relative to the tangent lengths and catches nearly parallel tangents;
      // the other two catch a tangent that vanishes, as du does at a pole.
      if (Length(n) < 1e-10f * (1 + Length(du) * Length(dv)) || Length(du) < 1e-7f ||
          Length(dv) < 1e-7f) {
        n = out;
      } else if (Dot(n, out) < 0) {
        n = n * -1.0f;
      }
      g.Vertex(p, n, u, v, s.skin(u, v, p));
    }
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // For 8 wrapped columns, r = 1 and c = 7 give a = 15, b = 8, d = 23 and e = 16 when first is
      // 0, closing the seam.
      const int c1 = s.wrap ? (c + 1) % cols : c + 1;
      const uint32_t a = first + uint32_t(r * stride + c), b = first + uint32_t(r * stride + c1);
      const uint32_t d = a + uint32_t(stride), e = b + uint32_t(stride);
      g.Triangle(a, b, d);
      g.Triangle(b, e, d);
    }
  }
  return first;
}

namespace {

// Where along a tube a grid row lies: a cap (angle 0 at the ring, 90 degrees
// at the tip) or a part between two keys.
struct TubeAt {
  int part = 0;
  float t = 0;         // along the part
  float cap = 0;       // 0 outside caps, else sin of the cap angle (0..1)
  float cap_sign = 0;  // -1 start cap, +1 end cap
};

}  // namespace

void AddTube(Geometry& g, const TubeSpec& t) {
  // The cast comes before the subtraction, so an empty key list gives -1 and returns below instead
  // of wrapping around.
  const int parts = static_cast<int>(t.keys.size()) - 1;
  if (parts < 1) return;
  const int rp = std::max(1, t.rings_per_part);
  const int cap_rows = std::max(2, t.segments / 4);
  const int start_rows = t.cap_start ? cap_rows : 0, end_rows = t.cap_end ? cap_rows : 0;
  // Three keys with 3 rings per part and 12 segments give 3 + 2 * 3 + 3 = 12 rows.
  const int rows = start_rows + parts * rp + end_rows;
  // Direction at each key: along the chain, halfway between the parts around
  // an inner key, so the ring there is shared by both sides.
  std::vector<V3> dirs(t.keys.size());
  for (size_t k = 0; k < t.keys.size(); ++k) {
    const V3 in = k > 0 ? Unit(t.keys[k].at - t.keys[k - 1].at) : V3{};
    const V3 out = k + 1 < t.keys.size() ? Unit(t.keys[k + 1].at - t.keys[k].at) : V3{};
    // An end key has only one neighbour, and the zero vector on its other side leaves that part's
    // direction unchanged.
    dirs[k] = Unit(in + out);
  }
  auto locate = [&](float v) {
    const float row = v * float(rows);
    TubeAt a;
    // The strict comparisons here and for the end cap keep an absent cap from being entered, so
    // its zero row count is never a divisor.
    if (row < float(start_rows)) {
      a.part = 0;
      a.t = 0;
      a.cap = std::cos(0.5f * kPi * row / float(start_rows));
      a.cap_sign = -1;
    } else if (row > float(rows - end_rows)) {
      a.part = parts - 1;
      a.t = 1;
      a.cap = std::sin(0.5f * kPi * (row - float(rows - end_rows)) / float(end_rows));
      a.cap_sign = 1;
    } else {
      const float along = (row - float(start_rows)) / float(rp);
      // With 12 rows, 3 of them in the start cap, v = 0.625 is row 7.5 and along = 1.5: part 1, t
      // = 0.5. The min keeps the last ring in the last part with t = 1, so key part + 1 exists.
      a.part = std::min(parts - 1, static_cast<int>(along));
      a.t = along - float(a.part);
    }
    return a;
  };
  struct Ring {
    V3 center, axis, side, up;
    float w, th;
  };
  auto ring = [&](const TubeAt& a) {
    const TubeKey& k0 = t.keys[size_t(a.part)];
    const TubeKey& k1 = t.keys[size_t(a.part) + 1];
    Ring r;
    r.axis = Unit(Lerp(dirs[size_t(a.part)], dirs[size_t(a.part) + 1], a.t));
    // Smooth is flat at both ends, so the width and thickness change without a crease at the keys,
    // while the centre moves linearly.
    const float s = Smooth(a.t);
    r.w = Mix(k0.width, k1.width, s);
    r.th = Mix(k0.thickness, k1.thickness, s);
    r.center = Lerp(k0.at, k1.at, a.t);
    if (a.cap_sign != 0) {
      // A cap reaches out by the mean of the two half sizes. Scaling the ring by the cosine of the
      // cap angle rounds it off to a point at the tip.
      const float ext = 0.5f * (r.w + r.th);
      const float c = std::sqrt(std::max(0.0f, 1 - a.cap * a.cap));
      r.center = r.center + r.axis * (a.cap_sign * ext * a.cap);
      r.w *= c;
      r.th *= c;
    }
    V3 up = t.up - r.axis * Dot(t.up, r.axis);
    // A tube running along t.up leaves no perpendicular part, so X is taken instead, or Z when the
    // axis is itself close to X.
    if (Length(up) < 1e-4f) up = std::fabs(r.axis.x) < 0.9f ? V3{1, 0, 0} : V3{0, 0, 1};
    r.up = Unit(up);
    r.side = Cross(r.axis, r.up);
    return r;
  };
  SurfaceSpec s;
  s.cols = std::max(3, t.segments);
  s.rows = rows;
  s.wrap = true;
  // The callbacks capture locals by reference, which holds because AddSurface calls them before
  // this function returns.
  s.point = [&](float u, float v) {
    const Ring r = ring(locate(v));
    const float ang = 2 * kPi * u;
    return r.center + r.side * (std::cos(ang) * r.w) + r.up * (std::sin(ang) * r.th);
  };
  s.outside = [&](float u, float v, V3) {
    const TubeAt a = locate(v);
    const Ring r = ring(a);
    const float ang = 2 * kPi * u;
    // An ellipse's normal divides by the half sizes rather than multiplying. The floor avoids a
    // division by zero at a cap's tip, where the axis term takes over.
    const V3 radial = r.side * (std::cos(ang) / std::max(r.w, 1e-6f)) +
                      r.up * (std::sin(ang) / std::max(r.th, 1e-6f));
    return Unit(radial) * std::sqrt(std::max(0.0f, 1 - a.cap * a.cap)) +
           r.axis * (a.cap_sign * a.cap);
  };
  s.skin = [&](float, float v, V3) {
    const TubeAt a = locate(v);
    const uint16_t j = t.keys[size_t(a.part)].joint;
    // At most half, so the two blend zones of a part can't overlap; the lower bound keeps the
    // divisions below finite.
    const float b = std::clamp(t.blend, 0.01f, 0.5f);
    if (a.t < b && a.part > 0) {
      // Both sides of an inner key meet at equal shares. With b = 0.3, t = 0.85 gives the next
      // joint 0.25, t = 1 gives 0.5, and t = 0.15 in the next part gives it 0.75.
      return Skin::Blend(t.keys[size_t(a.part) - 1].joint, j, 0.5f + 0.5f * a.t / b);
    }
    // This also applies to the last part, so the end ring and cap are shared equally with the last
    // key's joint; repeating the previous joint there keeps them on one.
    if (a.t > 1 - b) {
      const uint16_t next = t.keys[size_t(a.part) + 1].joint;
      return Skin::Blend(j, next, 0.5f * (a.t - (1 - b)) / b);
    }
    return Skin::One(j);
  };
  AddSurface(g, s);
}

void AddEllipsoid(Geometry& g, V3 center, V3 radii, int segments, int rings, uint16_t joint) {
  SurfaceSpec s;
  s.cols = std::max(3, segments);
  s.rows = std::max(2, rings);
  s.wrap = true;
  auto dir = [](float u, float v) {
    const float phi = kPi * v, th = 2 * kPi * u;
    return V3{std::sin(phi) * std::cos(th), std::cos(phi), std::sin(phi) * std::sin(th)};
  };
  s.point = [=](float u, float v) {
    const V3 n = dir(u, v);
    return center + V3{n.x * radii.x, n.y * radii.y, n.z * radii.z};
  };
  s.outside = [=](float u, float v, V3) {
    const V3 n = dir(u, v);
    // The ellipsoid's gradient at this point, up to scale, so each radius must be nonzero.
    // AddSurface normalises it where it serves as the normal.
    return V3{n.x / radii.x, n.y / radii.y, n.z / radii.z};
  };
  s.skin = [=](float, float, V3) { return Skin::One(joint); };
  AddSurface(g, s);
}

}  // namespace velto::testing::sample
