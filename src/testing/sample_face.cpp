// The sample avatar's head: a skin shell, eyeballs that turn on the eye
// bones, eyelids and lashes, brows, a mouth (lips, a dark inside, teeth and
// tongue), blush, and the hair.
//
// Every expression is a set of face parameters (lid edges, brow ends, mouth
// curves, gaze). Each part is built from parameters with a fixed layout of
// vertices, so a morph target is the part built with the expression's
// parameters minus the part at rest.
#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/base/error.h"
#include "testing/sample_avatar_model.h"

namespace velto::testing::sample {

namespace {

using HB = HumanBone;

// The head's surface, in the glTF frame around its centre: an ellipsoid
// whose lower half narrows toward the chin.
struct HeadShape {
  V3 center;
  float ry = 0.114f, rx = 0.096f, rz_front = 0.100f, rz_back = 0.104f;

  float Taper(float dy) const { return std::clamp(-dy / ry, 0.0f, 1.0f); }
  float RX(float dy) const {
    const float t = Taper(dy);
    return rx * (1 - 0.30f * t * t);
  }
  float RZ(float dy, float dz) const {
    const float t = Taper(dy);
    return dz < 0 ? rz_front * (1 - 0.15f * t * t) : rz_back * (1 - 0.10f * t * t);
  }
  // 1 on the surface, below inside.
  float G(V3 d) const {
    const float a = d.x / RX(d.y), b = d.y / ry, c = d.z / RZ(d.y, d.z);
    return std::sqrt(a * a + b * b + c * c);
  }
  V3 Normal(V3 p) const {
    const V3 d = p - center;
    const float e = 1e-4f;
    return Unit({G(d + V3{e, 0, 0}) - G(d - V3{e, 0, 0}), G(d + V3{0, e, 0}) - G(d - V3{0, e, 0}),
                 G(d + V3{0, 0, e}) - G(d - V3{0, 0, e})});
  }
  // The surface point in direction n (unit) from the centre.
  V3 Along(V3 n) const {
    float lo = 0, hi = 0.3f;
    for (int i = 0; i < 40; ++i) {
      const float mid = 0.5f * (lo + hi);
      (G(n * mid) < 1 ? lo : hi) = mid;
    }
    return center + n * (0.5f * (lo + hi));
  }
  // The surface point in front of the face at (x, y) from the centre.
  V3 Front(float x, float y) const {
    const float a = x / RX(y), b = y / ry;
    const float q = std::max(0.0f, 1 - a * a - b * b);
    return center + V3{x, y, -RZ(y, -1) * std::sqrt(q)};
  }
  // A point h above the face at (x, y): where the face's painted parts lie.
  V3 Decal(float x, float y, float h) const {
    const V3 p = Front(x, y);
    return p + Normal(p) * h;
  }
};

// Eyelid edges in degrees of latitude on the eyeball (0 level with its
// centre, up positive), at the middle of the eye (c), at its corners (x) and
// as a tilt raising the outer side (t).
struct Lids {
  float uc = 28, ux = 0, ut = 0;   // upper
  float lc = -24, lx = 0, lt = 0;  // lower
};
// A brow from its inner to its outer end, metres from the head's centre on
// the face (x away from the middle).
struct Brow {
  float inner_x = 0.016f, inner_y = 0.029f;
  float outer_x = 0.066f, outer_y = 0.032f;
  float arch = 0.005f, thick = 0.0055f;
};
// The mouth's opening: half width w; a middle line lifted by `corner` at
// the corners; the upper edge up to `up` and the lower edge down to `down` in
// the middle, their curves rounder for smaller powers; lips pushed `forward`.
struct Mouth {
  float w = 0.019f, corner = 0.0012f, y = 0;
  float up = 0, down = 0, pu = 0.8f, pl = 0.8f;
  float forward = 0, lip_u = 0.0022f, lip_l = 0.0030f;
};
struct FaceParams {
  Lids lids[2];  // left, right eye
  Brow brow;
  float brow_lift = 0;
  float yaw = 0, pitch = 0;  // gaze, degrees; yaw toward the avatar's left
  Mouth mouth;
};

void BothLids(FaceParams& f, Lids l) { f.lids[0] = f.lids[1] = l; }

// The parameters of each entry of kSampleMorphNames.
FaceParams ParamsFor(int morph) {
  FaceParams f;
  Lids blink;
  blink.uc = -14;
  blink.ux = -6;
  blink.lc = -10;
  blink.lx = 0;
  switch (morph) {
    case 0: {  // Surprise: brows high, eyes wide, mouth a tall O
      BothLids(f, {40, 8, 0, -34, -6, 0});
      f.brow_lift = 0.007f;
      f.brow.arch = 0.008f;
      f.mouth = {0.011f, 0, -0.003f, 0.006f, 0.013f, 0.5f, 0.5f, 0.002f, 0.0020f, 0.0026f};
      break;
    }
    case 1:  // Neutral: relaxed lids, a faint smile
      BothLids(f, {25, 0, 0, -22, 0, 0});
      f.brow_lift = -0.0015f;
      f.mouth.corner = 0.0024f;
      f.mouth.w = 0.0175f;
      break;
    case 2:  // A
      f.mouth = {0.019f, 0, -0.002f, 0.004f, 0.014f, 0.7f, 0.6f, 0, 0.0020f, 0.0026f};
      break;
    case 3:  // I
      f.mouth = {0.024f, 0.002f, 0, 0.0015f, 0.004f, 1.2f, 1.2f, 0, 0.0018f, 0.0024f};
      break;
    case 4:  // U
      f.mouth = {0.010f, 0, 0, 0.003f, 0.004f, 0.5f, 0.5f, 0.005f, 0.0030f, 0.0036f};
      break;
    case 5:  // E
      f.mouth = {0.021f, 0.001f, -0.001f, 0.003f, 0.008f, 1.0f, 0.8f, 0, 0.0020f, 0.0026f};
      break;
    case 6:  // O
      f.mouth = {0.013f, 0, -0.002f, 0.006f, 0.010f, 0.5f, 0.5f, 0.003f, 0.0026f, 0.0030f};
      break;
    case 7:  // Blink
      BothLids(f, blink);
      break;
    case 8:  // Joy: eyes closed in arcs, a wide open smile
      BothLids(f, {10, -12, 0, 11, -10, 0});
      f.brow_lift = 0.004f;
      f.brow.arch = 0.007f;
      f.mouth = {0.022f, 0.006f, 0, 0.002f, 0.011f, 2.0f, 0.6f, 0, 0.0020f, 0.0026f};
      break;
    case 9:  // Angry: brows down and in, a glare, corners down
      BothLids(f, {18, -4, 6, -20, -2, 0});
      f.brow.inner_x = 0.012f;
      f.brow.inner_y = 0.019f;
      f.brow.outer_y = 0.036f;
      f.brow.arch = 0.002f;
      f.brow.thick = 0.0065f;
      f.mouth = {0.015f, -0.003f, 0, 0.0005f, 0.002f, 1.0f, 1.0f, 0, 0.0018f, 0.0024f};
      break;
    case 10:  // Sorrow: inner brow ends up, drooping lids, corners down
      BothLids(f, {19, -4, -10, -21, 0, 0});
      f.brow.inner_y = 0.041f;
      f.brow.outer_y = 0.024f;
      f.brow.arch = 0.002f;
      f.mouth = {0.016f, -0.0055f, 0, 0.001f, 0.003f, 0.8f, 0.8f, 0, 0.0020f, 0.0028f};
      break;
    case 11:  // Fun: smiling eyes, a closed smile
      BothLids(f, {24, 0, 0, -16, -2, 0});
      f.brow_lift = 0.003f;
      f.mouth = {0.021f, 0.0055f, 0, 0, 0.001f, 0.8f, 0.8f, 0, 0.0022f, 0.0030f};
      break;
    case 12:  // LookUp
      f.pitch = 14;
      BothLids(f, {33, 0, 0, -24, 0, 0});
      f.brow_lift = 0.002f;
      break;
    case 13:  // LookDown
      f.pitch = -14;
      BothLids(f, {18, -2, 0, -27, 0, 0});
      break;
    // The gaze pass turns the eye bones as well, so the looks stay small
    // enough that both together keep the iris in the eye.
    case 14:  // LookLeft
      f.yaw = 16;
      break;
    case 15:  // LookRight
      f.yaw = -16;
      break;
    case 16:  // Blink_L
      f.lids[0] = blink;
      break;
    case 17:  // Blink_R
      f.lids[1] = blink;
      break;
    default:
      break;
  }
  return f;
}

constexpr float kEyeRadius = 0.023f;
constexpr float kLidRadius = kEyeRadius * 1.1f;
constexpr float kCornerDegrees = 42;  // where the lid edges meet at rest
constexpr float kMouthY = -0.057f;    // from the head's centre

struct Face {
  HeadShape head;
  V3 eye[2];
  uint16_t head_joint = 0, eye_joint[2] = {0, 0};
  int res = 48;  // head segments around

  SurfaceSpec Surface(int cols, int rows, uint16_t joint) const {
    SurfaceSpec s;
    s.cols = cols;
    s.rows = rows;
    s.skin = [joint](float, float, V3) { return Skin::One(joint); };
    return s;
  }

  // ---- eyes
  // Direction on an eye at longitude phi (degrees, toward the eye's outer
  // side) and latitude theta.
  static V3 EyeDir(int e, float phi, float theta) {
    const float out = e == 0 ? -1.0f : 1.0f;
    const float p = Radians(phi), t = Radians(theta);
    return {out * std::sin(p) * std::cos(t), std::sin(t), -std::cos(p) * std::cos(t)};
  }
  static float Edge(const Lids& l, bool upper, float phi) {
    const float x = phi / kCornerDegrees, xc = std::clamp(x, -1.0f, 1.0f);
    const float beyond = std::max(0.0f, std::fabs(x) - 1) * 40;
    if (upper) return l.uc + (l.ux - l.uc) * xc * xc + l.ut * xc - beyond;
    return l.lc + (l.lx - l.lc) * xc * xc + l.lt * xc + beyond;
  }
  void AddLid(Geometry& g, const FaceParams& f, int e, bool upper) const {
    SurfaceSpec s = Surface(std::max(8, res / 3), std::max(3, res / 12), head_joint);
    const Lids& l = f.lids[e];
    const V3 c = eye[e];
    // Far enough round that no part of the eyeball outside the head shows,
    // from the side either.
    s.point = [=](float u, float v) {
      const float phi = Mix(-75, 90, u);
      const float edge = Edge(l, upper, phi);
      const float theta = Mix(edge, upper ? 88.0f : -88.0f, std::pow(v, 1.4f));
      return c + EyeDir(e, phi, theta) * kLidRadius;
    };
    s.outside = [=](float, float, V3 p) { return p - c; };
    AddSurface(g, s);
  }
  Geometry Lid(const FaceParams& f) const {
    Geometry g;
    for (int e = 0; e < 2; ++e) {
      AddLid(g, f, e, true);
      AddLid(g, f, e, false);
    }
    return g;
  }
  // A dark line along the upper lid's edge, thicker toward the outer corner.
  Geometry Lash(const FaceParams& f) const {
    Geometry g;
    for (int e = 0; e < 2; ++e) {
      SurfaceSpec s = Surface(std::max(8, res / 3), 2, head_joint);
      const Lids& l = f.lids[e];
      const V3 c = eye[e];
      s.point = [=](float u, float v) {
        const float phi = Mix(-kCornerDegrees * 1.02f, kCornerDegrees * 1.15f, u);
        const float width = 5.0f + 4.0f * Smooth((phi / kCornerDegrees + 0.2f) / 1.2f);
        const float theta = Edge(l, true, phi) + width * v;
        return c + EyeDir(e, phi, theta) * (kLidRadius + 0.0004f);
      };
      s.outside = [=](float, float, V3 p) { return p - c; };
      AddSurface(g, s);
    }
    return g;
  }
  // A cap of the eyeball from polar angle a0 to a1 around `axis` (forward
  // when axis is 0), turned by the gaze, at `radius`.
  void AddEyeCap(Geometry& g, const FaceParams& f, int e, float a0, float a1, int cols, int rows,
                 float radius, float axis_up = 0, float axis_side = 0) const {
    SurfaceSpec s = Surface(cols, rows, eye_joint[e]);
    s.wrap = true;
    const V3 c = eye[e];
    const float yaw = f.yaw, pitch = f.pitch;
    auto dir = [=](float u, float v) {
      const float a = Radians(Mix(a0, a1, v)), b = 2 * kPi * u;
      V3 d = V3{0, 0, -1} * std::cos(a) + V3{std::cos(b), std::sin(b), 0} * std::sin(a);
      d = Rotate(d, {}, {1, 0, 0}, Radians(axis_up));
      d = Rotate(d, {}, {0, 1, 0}, Radians(-axis_side));
      d = Rotate(d, {}, {1, 0, 0}, Radians(pitch));
      return Rotate(d, {}, {0, 1, 0}, Radians(yaw));
    };
    s.point = [=](float u, float v) { return c + dir(u, v) * radius; };
    s.outside = [=](float, float, V3 p) { return p - c; };
    AddSurface(g, s);
  }
  int EyeCols() const { return std::max(8, res / 2); }
  Geometry White(const FaceParams& f) const {
    Geometry g;
    for (int e = 0; e < 2; ++e)
      AddEyeCap(g, f, e, 31, 125, EyeCols(), std::max(4, res / 8), kEyeRadius);
    return g;
  }
  Geometry Iris(const FaceParams& f) const {
    Geometry g;
    for (int e = 0; e < 2; ++e) AddEyeCap(g, f, e, 13, 31, EyeCols(), 3, kEyeRadius);
    return g;
  }
  Geometry Pupil(const FaceParams& f) const {
    Geometry g;
    for (int e = 0; e < 2; ++e) AddEyeCap(g, f, e, 0, 13, EyeCols(), 3, kEyeRadius);
    return g;
  }
  // Two glints toward the light (the avatar's right, above).
  Geometry Highlight(const FaceParams& f) const {
    Geometry g;
    for (int e = 0; e < 2; ++e) {
      AddEyeCap(g, f, e, 0, 5.5f, 10, 1, kEyeRadius + 0.0003f, 15, 13);
      AddEyeCap(g, f, e, 0, 2.5f, 8, 1, kEyeRadius + 0.0003f, -11, -9);
    }
    return g;
  }

  // ---- brows
  Geometry Brows(const FaceParams& f) const {
    Geometry g;
    for (int side = 0; side < 2; ++side) {
      const float sign = side == 0 ? -1.0f : 1.0f;
      SurfaceSpec s = Surface(std::max(6, res / 3), 2, head_joint);
      const Brow b = f.brow;
      const float lift = f.brow_lift;
      s.point = [=, this](float u, float v) {
        const float x = sign * Mix(b.inner_x, b.outer_x, u);
        const float y = Mix(b.inner_y, b.outer_y, u) + b.arch * 4 * u * (1 - u) + lift;
        const float ends =
            std::min(1.0f, std::sqrt(u / 0.06f)) * std::min(1.0f, std::pow((1 - u) / 0.35f, 0.6f));
        const float th = b.thick * (1 - 0.5f * u) * ends;
        return head.Decal(x, y + (v - 0.5f) * th, 0.0012f);
      };
      s.outside = [this](float, float, V3 p) { return head.Normal(p); };
      AddSurface(g, s);
    }
    return g;
  }

  // ---- mouth
  struct MouthCurves {
    Mouth m;
    static float Bump(float s, float p) { return std::pow(std::max(0.0f, 1 - s * s), p); }
    float Mid(float s) const { return kMouthY + m.y + m.corner * s * s; }
    float Upper(float s) const { return Mid(s) + m.up * Bump(s, m.pu); }
    float Lower(float s) const { return Mid(s) - m.down * Bump(s, m.pl); }
    float LipU(float s) const { return m.lip_u * (0.3f + 0.7f * std::sqrt(Bump(s, 1))); }
    float LipL(float s) const { return m.lip_l * (0.3f + 0.7f * std::sqrt(Bump(s, 1))); }
    float Forward(float s) const { return m.forward * Bump(s, 1); }
  };
  // A band of the mouth over s in [-span, span], between two curves of s,
  // at a height above the face.
  template <typename Bottom, typename Top, typename Height>
  Geometry MouthBand(float span, int rows, Bottom bottom, Top top, Height height,
                     const MouthCurves& mc) const {
    Geometry g;
    SurfaceSpec s = Surface(std::max(8, res / 2), rows, head_joint);
    s.point = [=, this](float u, float v) {
      const float t = Mix(-span, span, u);
      return head.Decal(t * mc.m.w, Mix(bottom(t), top(t), v), height(t, v));
    };
    s.outside = [this](float, float, V3 p) { return head.Normal(p); };
    AddSurface(g, s);
    return g;
  }
  Geometry Lips(const FaceParams& f) const {
    const MouthCurves mc{f.mouth};
    auto height = [mc](float t, float v) {
      return 0.0014f + 0.0010f * std::sin(kPi * v) + mc.Forward(t);
    };
    Geometry g = MouthBand(
        1, 3, [mc](float t) { return mc.Upper(t); },
        [mc](float t) { return mc.Upper(t) + mc.LipU(t); }, height, mc);
    g.Append(MouthBand(
        1, 3, [mc](float t) { return mc.Lower(t) - mc.LipL(t); },
        [mc](float t) { return mc.Lower(t); }, height, mc));
    return g;
  }
  // The dark inside, tucked under the lips' inner halves.
  Geometry Inside(const FaceParams& f) const {
    const MouthCurves mc{f.mouth};
    return MouthBand(
        1, 3, [mc](float t) { return mc.Lower(t) - 0.6f * mc.LipL(t); },
        [mc](float t) { return mc.Upper(t) + 0.6f * mc.LipU(t); },
        [mc](float t, float) { return 0.0005f + 0.5f * mc.Forward(t); }, mc);
  }
  // Upper teeth, from under the upper lip down into the opening, never
  // below the lower lip.
  Geometry Teeth(const FaceParams& f) const {
    const MouthCurves mc{f.mouth};
    return MouthBand(
        0.72f, 2,
        [mc](float t) {
          const float open = mc.Upper(t) - mc.Lower(t);
          return mc.Upper(t) - std::max(0.0004f, std::min(0.0032f, 0.42f * open));
        },
        [mc](float t) { return mc.Upper(t) + 0.5f * mc.LipU(t); },
        [mc](float t, float) { return 0.0009f + 0.6f * mc.Forward(t); }, mc);
  }
  Geometry Tongue(const FaceParams& f) const {
    const MouthCurves mc{f.mouth};
    return MouthBand(
        0.55f, 2, [mc](float t) { return mc.Lower(t) - 0.4f * mc.LipL(t); },
        [mc](float t) {
          const float open = mc.Upper(t) - mc.Lower(t);
          return mc.Lower(t) + 0.0003f +
                 std::min(0.0035f, 0.3f * open) * std::sqrt(MouthCurves::Bump(t / 0.55f, 1));
        },
        [mc](float t, float) { return 0.0007f + 0.5f * mc.Forward(t); }, mc);
  }

  // ---- cheeks: skin coloured until an expression colours them (a material
  // value), so they never cut through the skin on the way
  Geometry Blush(const FaceParams&) const {
    Geometry g;
    for (int side = 0; side < 2; ++side) {
      const float sign = side == 0 ? -1.0f : 1.0f;
      SurfaceSpec s = Surface(16, 3, head_joint);
      s.wrap = true;
      s.point = [=, this](float u, float v) {
        const float a = 2 * kPi * u;
        return head.Decal(sign * 0.055f + 0.013f * v * std::cos(a),
                          -0.034f + 0.0075f * v * std::sin(a), 0.0008f);
      };
      s.outside = [this](float, float, V3 p) { return head.Normal(p); };
      AddSurface(g, s);
    }
    return g;
  }

  // ---- skin: the head and a small nose
  Geometry SkinShell() const {
    Geometry g;
    SurfaceSpec s = Surface(std::max(6, res), std::max(3, res / 2), head_joint);
    s.wrap = true;
    auto dir = [](float u, float v) {
      const float phi = kPi * v, th = 2 * kPi * u;
      return V3{std::sin(phi) * std::cos(th), std::cos(phi), std::sin(phi) * std::sin(th)};
    };
    s.point = [=, this](float u, float v) { return head.Along(dir(u, v)); };
    s.outside = [=](float u, float v, V3) { return dir(u, v); };
    AddSurface(g, s);
    const V3 nose = head.Front(0, -0.027f) + V3{0, 0, 0.004f};
    AddEllipsoid(g, nose, {0.008f, 0.011f, 0.0085f}, std::max(6, res / 4), std::max(4, res / 8),
                 head_joint);
    return g;
  }
};

}  // namespace

Mesh BuildFace(const std::vector<Bone>& bones, const SampleAvatarOptions& options,
               const MaterialTable& materials) {
  Face face;
  face.res = std::clamp(options.head_segments, 6, 1024);
  face.head.center = bones[size_t(HB::head)].position + V3{0, 0.10f, 0};
  face.eye[0] = bones[size_t(HB::leftEye)].position;
  face.eye[1] = bones[size_t(HB::rightEye)].position;
  face.head_joint = uint16_t(HB::head);
  face.eye_joint[0] = uint16_t(HB::leftEye);
  face.eye_joint[1] = uint16_t(HB::rightEye);

  Mesh mesh;
  mesh.name = "Face";
  for (const char* name : kSampleMorphNames) mesh.morph_names.push_back(name);
  std::vector<FaceParams> params;
  for (size_t k = 0; k < mesh.morph_names.size(); ++k) params.push_back(ParamsFor(int(k)));

  // The skin does not move; every other part gets a target per expression.
  Primitive skin{face.SkinShell(), materials.Find("Face"), {}};
  skin.morphs.resize(mesh.morph_names.size());
  mesh.primitives.push_back(std::move(skin));
  struct Part {
    const char* material;
    std::function<Geometry(const FaceParams&)> build;
  };
  const Part parts[] = {
      {"Face", [&](const FaceParams& f) { return face.Lid(f); }},
      {"Lash", [&](const FaceParams& f) { return face.Lash(f); }},
      {"EyeWhite", [&](const FaceParams& f) { return face.White(f); }},
      {"Iris", [&](const FaceParams& f) { return face.Iris(f); }},
      {"Pupil", [&](const FaceParams& f) { return face.Pupil(f); }},
      {"Highlight", [&](const FaceParams& f) { return face.Highlight(f); }},
      {"Brow", [&](const FaceParams& f) { return face.Brows(f); }},
      {"Lips", [&](const FaceParams& f) { return face.Lips(f); }},
      {"Mouth", [&](const FaceParams& f) { return face.Inside(f); }},
      {"Teeth", [&](const FaceParams& f) { return face.Teeth(f); }},
      {"Tongue", [&](const FaceParams& f) { return face.Tongue(f); }},
      {"Blush", [&](const FaceParams& f) { return face.Blush(f); }},
  };
  const FaceParams rest;
  for (const Part& part : parts) {
    Primitive p{part.build(rest), materials.Find(part.material), {}};
    for (const FaceParams& f : params) {
      const Geometry moved = part.build(f);
      if (moved.positions.size() != p.geometry.positions.size()) {
        throw Error("sample avatar: a face part changed its vertex count");
      }
      std::vector<float> delta(moved.positions.size());
      bool any = false;
      for (size_t i = 0; i < delta.size(); ++i) {
        delta[i] = moved.positions[i] - p.geometry.positions[i];
        any = any || std::fabs(delta[i]) > 1e-7f;
      }
      if (!any) delta.clear();
      p.morphs.push_back(std::move(delta));
    }
    mesh.primitives.push_back(std::move(p));
  }
  return mesh;
}

namespace {

// Where the hair ends, in degrees of elevation about the head's centre, by
// azimuth (0 the front): a bob, with pointed bangs above the brows, locks
// framing the face, the sides to the chin, the back to the nape.
float HairBottom(float az_degrees) {
  const float a = std::fabs(az_degrees);
  if (a <= 50) {
    const float period = 11.0f;
    const float saw = std::fabs(std::fmod(a + period * 0.5f, 2 * period) - period) / period;
    return 21.0f + 9.0f * std::pow(saw, 1.5f);
  }
  if (a <= 85) return Mix(30, -40, Smooth((a - 50) / 35));
  return Mix(-40, -55, (a - 85) / 95);
}

HeadShape HairHead(const std::vector<Bone>& bones) {
  HeadShape head;
  head.center = bones[size_t(HB::head)].position + V3{0, 0.10f, 0};
  return head;
}

V3 Direction(float az_degrees, float elevation_degrees) {
  const float e = Radians(elevation_degrees), a = Radians(az_degrees);
  return {std::sin(a) * std::cos(e), std::sin(e), -std::cos(a) * std::cos(e)};
}

// The locks' azimuths, the sides and the back; each lock has a root, a
// middle and an end node.
constexpr float kLockAzimuths[] = {-115, 180, 115};
constexpr float kLockElevations[] = {0, -25};

// Up to four joints, weights rounded to 1/64 summing to exactly 1.
Skin Weighted(std::vector<std::pair<uint16_t, float>> w) {
  std::sort(w.begin(), w.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (w.size() > 4) w.resize(4);
  Skin out{{0, 0, 0, 0}, {0, 0, 0, 0}};
  float sum = 0;
  for (const auto& e : w) sum += e.second;
  int left = 64;
  for (size_t i = 0; i < w.size(); ++i) {
    const int share = i == 0 ? 0 : std::min(left, int(std::lround(w[i].second / sum * 64)));
    out.joints[i] = w[i].first;
    out.weights[i] = float(share) / 64.0f;
    left -= share;
  }
  out.weights[0] = float(left) / 64.0f;
  return out;
}

}  // namespace

void AddHairSprings(SampleAvatarModel& model) {
  const HeadShape head = HairHead(model.bones);
  auto node = [&](const std::string& name, int parent, V3 at) {
    model.spring_nodes.push_back({name, HB::head, parent, at});
    return int(model.spring_nodes.size() - 1);
  };
  const char* const names[] = {"HairLeft", "HairBack", "HairRight"};
  SpringGroup hair{"Hair", {}, 1.2f, 0.4f, 0.2f, 0.015f, true};
  for (size_t l = 0; l < std::size(kLockAzimuths); ++l) {
    const float az = kLockAzimuths[l];
    int parent = -1;
    int k = 0;
    for (const float e : {kLockElevations[0], kLockElevations[1], HairBottom(az)}) {
      const V3 p = head.Along(Direction(az, e));
      parent =
          node(std::string(names[l]) + std::to_string(k++), parent, p + head.Normal(p) * 0.02f);
      if (k == 1) hair.roots.push_back(parent);
    }
  }
  model.spring_groups.push_back(hair);
  // A ribbon tied below the hair on the avatar's right, hanging by the jaw.
  const V3 tie = head.Along(Direction(95, -47));
  V3 at = tie + head.Normal(tie) * 0.02f;
  SpringGroup ribbon{"Ribbon", {}, 0.6f, 0.3f, 0.6f, 0.015f, true};
  int parent = -1;
  const V3 steps[] = {{0, 0, 0}, {0.008f, -0.05f, 0}, {0.006f, -0.05f, 0}, {0.004f, -0.045f, 0}};
  for (size_t k = 0; k < std::size(steps); ++k) {
    at = at + steps[k];
    parent = node("Ribbon" + std::to_string(k), parent, at);
    if (k == 0) ribbon.roots.push_back(parent);
  }
  model.spring_groups.push_back(ribbon);
  const V3 bone = model.bones[size_t(HB::head)].position;
  model.head_spheres.push_back({HB::head, head.center - bone, 0.085f});
  model.head_spheres.push_back({HB::head, V3{0, 0.05f, 0.03f}, 0.05f});
}

Mesh BuildHair(const SampleAvatarModel& model, const SampleAvatarOptions& options,
               const MaterialTable& materials) {
  const HeadShape head = HairHead(model.bones);
  const int res = std::clamp(options.head_segments, 6, 1024);
  auto point = [=](float u, float v) {
    const float az = Mix(-180, 180, u);
    const float elevation = Mix(90, HairBottom(az), v);
    const float a = Radians(az);
    const V3 p = head.Along(Direction(az, elevation));
    // Thicker on the crown, and hanging out from the narrowing jaw below.
    const float hang =
        0.026f * Smooth((10 - elevation) / 50) * std::fabs(std::sin(a * 0.5f + 0.0f));
    const float offset = 0.007f + 0.006f * Smooth(elevation / 90) + hang +
                         0.0012f * std::cos(a * 24) * (1 - Smooth(elevation / 70));
    return p + head.Normal(p) * offset;
  };
  // The back follows its locks: each lock's root below the head's equator,
  // its middle further down; between two locks, both.
  const uint16_t first = uint16_t(kHumanBoneCount);
  auto skin = [=](float u, float v, V3) {
    const float az = Mix(-180, 180, u);
    const float e = Mix(90, HairBottom(az), v);
    const float side = std::fabs(az);
    const float share = Smooth((side - 80) / 30) * Smooth((10 - e) / 15);
    const float lower = Smooth((-15 - e) / 15);
    // Lock index 1 is the middle one (180), 0 and 2 the sides.
    const uint16_t near = az < 0 ? 0 : 2;
    const float toMiddle = std::clamp((side - 115) / 65, 0.0f, 1.0f);
    auto root = [&](int lock) { return uint16_t(first + lock * 3); };
    std::vector<std::pair<uint16_t, float>> w = {{uint16_t(HB::head), 1 - share}};
    const float sideShare = share * (1 - toMiddle), middleShare = share * toMiddle;
    w.push_back({root(near), sideShare * (1 - lower)});
    w.push_back({uint16_t(root(near) + 1), sideShare * lower});
    w.push_back({root(1), middleShare * (1 - lower)});
    w.push_back({uint16_t(root(1) + 1), middleShare * lower});
    std::erase_if(w, [](const auto& e) { return e.second <= 0; });
    return Weighted(w);
  };
  SurfaceSpec s;
  s.cols = std::max(6, res * 3 / 2);
  s.rows = std::max(3, res / 4);
  s.wrap = true;
  s.point = point;
  s.outside = [=](float, float, V3 p) { return p - head.center; };
  s.skin = skin;
  Geometry g;
  AddSurface(g, s);
  // The ribbon: a flat band along its nodes.
  TubeSpec ribbon;
  for (size_t k = 0; k < model.spring_nodes.size(); ++k) {
    const SpringNode& n = model.spring_nodes[k];
    if (n.name.rfind("Ribbon", 0) != 0) continue;
    ribbon.keys.push_back({n.position, 0.018f, 0.004f, uint16_t(first + k)});
  }
  // Its end node is a tail: the band's end goes with the node above it.
  ribbon.keys.back().joint = ribbon.keys[ribbon.keys.size() - 2].joint;
  ribbon.up = {0, 0, 1};
  ribbon.segments = 8;
  ribbon.rings_per_part = 2;
  AddTube(g, ribbon);
  Mesh hair;
  hair.name = "Hair";
  hair.primitives.push_back({std::move(g), materials.Find("Hair"), {}});
  return hair;
}

}  // namespace velto::testing::sample
