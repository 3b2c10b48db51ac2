// The sample avatar's skeleton and body: a torso, limbs, hands and feet as
// round tubes along the bones, in a shirt, trousers and shoes.
#include <algorithm>

#include "testing/sample_avatar_model.h"

namespace velto::testing::sample {

namespace {
using HB = HumanBone;
uint16_t J(HB b) { return static_cast<uint16_t>(b); }

// The bones of one side; side 0 is the avatar's left, at -X.
struct Side {
  float x;  // -1 or +1
  HB shoulder, upper_arm, lower_arm, hand, upper_leg, lower_leg, foot, toes;
  int thumb;  // the first of the side's 15 finger bones, in HumanBone order
};
Side SideOf(int side) {
  if (side == 0) {
    return {-1,
            HB::leftShoulder,
            HB::leftUpperArm,
            HB::leftLowerArm,
            HB::leftHand,
            HB::leftUpperLeg,
            HB::leftLowerLeg,
            HB::leftFoot,
            HB::leftToes,
            static_cast<int>(HB::leftThumbProximal)};
  }
  return {1,
          HB::rightShoulder,
          HB::rightUpperArm,
          HB::rightLowerArm,
          HB::rightHand,
          HB::rightUpperLeg,
          HB::rightLowerLeg,
          HB::rightFoot,
          HB::rightToes,
          static_cast<int>(HB::rightThumbProximal)};
}
}  // namespace

std::vector<Bone> SampleSkeleton() {
  std::vector<Bone> b;
  auto add = [&](HB bone, HB parent, V3 pos) {
    b.push_back({bone, static_cast<int>(parent), pos});
  };
  b.push_back({HB::hips, -1, {0, 0.95f, 0}});
  add(HB::spine, HB::hips, {0, 1.05f, 0});
  add(HB::chest, HB::spine, {0, 1.17f, 0});
  add(HB::upperChest, HB::chest, {0, 1.28f, 0});
  add(HB::neck, HB::upperChest, {0, 1.40f, 0});
  add(HB::head, HB::neck, {0, 1.48f, 0});
  // The eyes sit at the centres of the eyeballs (see BuildFace), so turning
  // an eye bone turns its eyeball in place.
  add(HB::leftEye, HB::head, {-0.038f, 1.576f, -0.0738f});
  add(HB::rightEye, HB::head, {0.038f, 1.576f, -0.0738f});
  add(HB::jaw, HB::head, {0, 1.52f, -0.03f});
  for (int side = 0; side < 2; ++side) {
    const Side b = SideOf(side);
    const float s = b.x;
    add(b.shoulder, HB::upperChest, {s * 0.04f, 1.36f, 0});
    add(b.upper_arm, b.shoulder, {s * 0.13f, 1.36f, 0});
    add(b.lower_arm, b.upper_arm, {s * 0.38f, 1.36f, 0});
    add(b.hand, b.lower_arm, {s * 0.61f, 1.36f, 0});
    // Fingers: proximal, intermediate, distal, in HumanBone order from the
    // thumb to the little finger.
    const float finger_z[5] = {-0.035f, -0.024f, -0.008f, 0.008f, 0.024f};
    const float finger_x[5] = {0.025f, 0.075f, 0.078f, 0.075f, 0.068f};
    for (int f = 0; f < 5; ++f) {
      HB parent = b.hand;
      for (int k = 0; k < 3; ++k) {
        const HB bone = static_cast<HB>(b.thumb + f * 3 + k);
        const float along = finger_x[f] + float(k) * (f == 0 ? 0.022f : 0.026f);
        const float drop = f == 0 ? 0.012f + float(k) * 0.006f : 0.0f;
        add(bone, parent,
            {s * (0.61f + along), 1.36f - drop, finger_z[f] - (f == 0 ? 0.01f * float(k) : 0)});
        parent = bone;
      }
    }
    add(b.upper_leg, HB::hips, {s * 0.09f, 0.90f, 0});
    add(b.lower_leg, b.upper_leg, {s * 0.09f, 0.50f, 0});
    add(b.foot, b.lower_leg, {s * 0.09f, 0.08f, 0});
    add(b.toes, b.foot, {s * 0.09f, 0.02f, -0.11f});
  }
  // Every bone once, in HumanBone order.
  std::vector<Bone> ordered(static_cast<size_t>(kHumanBoneCount), Bone{HB::hips, -1, {}});
  for (const Bone& bone : b) ordered[static_cast<size_t>(bone.bone)] = bone;
  return ordered;
}

Mesh BuildBody(const std::vector<Bone>& bones, const SampleAvatarOptions& options,
               const MaterialTable& materials) {
  const int segments = std::clamp(options.ring_segments, 3, 512);
  const int rings = std::clamp(options.rings_per_bone, 1, 512);
  const int small_segments = std::max(4, segments * 2 / 3);
  auto W = [&](HB b) { return bones[static_cast<size_t>(b)].position; };
  auto tube = [&](Geometry& g, std::vector<TubeKey> keys, V3 up, int segs, bool cap_start,
                  bool cap_end, int rings_per_part = 0) {
    TubeSpec t;
    t.keys = std::move(keys);
    t.up = up;
    t.segments = segs;
    t.rings_per_part = rings_per_part > 0 ? rings_per_part : rings;
    t.cap_start = cap_start;
    t.cap_end = cap_end;
    AddTube(g, t);
  };
  Geometry skin, shirt, trousers, shoes;
  const V3 front{0, 0, 1};  // a vertical tube's thickness is front to back
  const V3 up{0, 1, 0};

  // Torso, waist to neck, wider than deep; its top rounds into the
  // shoulders. Below the waist, the trousers.
  tube(shirt,
       {{{0, 0.99f, 0}, 0.118f, 0.081f, J(HB::hips)},
        {W(HB::spine), 0.112f, 0.078f, J(HB::spine)},
        {W(HB::chest), 0.122f, 0.084f, J(HB::chest)},
        {W(HB::upperChest), 0.135f, 0.088f, J(HB::upperChest)},
        {{0, 1.355f, 0}, 0.125f, 0.082f, J(HB::upperChest)},
        {{0, 1.415f, 0}, 0.046f, 0.042f, J(HB::neck)}},
       front, segments, true, true);
  tube(trousers,
       {{{0, 1.03f, 0}, 0.121f, 0.083f, J(HB::hips)},
        {W(HB::hips), 0.127f, 0.086f, J(HB::hips)},
        {{0, 0.86f, 0}, 0.112f, 0.078f, J(HB::hips)}},
       front, segments, false, true);
  // Neck, into the head.
  tube(skin,
       {{{0, 1.37f, 0.004f}, 0.031f, 0.030f, J(HB::neck)},
        {W(HB::head), 0.030f, 0.029f, J(HB::head)},
        {W(HB::head) + V3{0, 0.05f, 0}, 0.029f, 0.028f, J(HB::head)}},
       front, segments, false, true);

  for (int side = 0; side < 2; ++side) {
    const Side b = SideOf(side);
    const float s = b.x;
    const HB shoulder = b.shoulder, upper = b.upper_arm, lower = b.lower_arm, hand = b.hand;
    // Sleeve from a round shoulder inside the torso to just past the elbow.
    tube(shirt,
         {{W(shoulder) + V3{s * 0.05f, 0, 0}, 0.052f, 0.052f, J(shoulder)},
          {W(upper), 0.053f, 0.051f, J(upper)},
          {W(lower), 0.044f, 0.043f, J(lower)},
          {W(lower) + V3{s * 0.07f, 0, 0}, 0.043f, 0.042f, J(lower)}},
         up, segments, true, false);
    // Forearm, wrist and a flat palm (fingers spread along Z).
    tube(skin,
         {{W(lower) + V3{s * 0.03f, 0, 0}, 0.036f, 0.034f, J(lower)},
          {W(hand), 0.028f, 0.022f, J(hand)},
          {W(hand) + V3{s * 0.04f, 0, 0}, 0.040f, 0.015f, J(hand)},
          {W(hand) + V3{s * 0.072f, 0, 0}, 0.040f, 0.013f, J(hand)}},
         up, segments, false, true);
    for (int f = 0; f < 5; ++f) {
      const HB p = HB(b.thumb + f * 3), m = HB(b.thumb + f * 3 + 1), d = HB(b.thumb + f * 3 + 2);
      const float r = f == 0 ? 0.0105f : 0.0085f;
      const V3 tip = W(d) + Unit(W(d) - W(m)) * 0.02f;
      tube(skin,
           {{W(p), r, r, J(p)},
            {W(m), r * 0.95f, r * 0.95f, J(m)},
            {W(d), r * 0.9f, r * 0.9f, J(d)},
            {tip, r * 0.8f, r * 0.8f, J(d)}},
           up, small_segments, true, true, std::max(1, rings / 3));
    }
    const HB ul = b.upper_leg, ll = b.lower_leg, ft = b.foot, to = b.toes;
    tube(trousers,
         {{W(ul) + V3{0, 0.06f, 0}, 0.074f, 0.074f, J(HB::hips)},
          {W(ul), 0.076f, 0.076f, J(ul)},
          {W(ll), 0.056f, 0.056f, J(ll)},
          {W(ft) + V3{0, 0.03f, 0}, 0.046f, 0.046f, J(ft)}},
         front, segments, true, true);
    tube(shoes,
         {{W(ft) + V3{0, 0.0f, 0.035f}, 0.042f, 0.046f, J(ft)},
          {W(to), 0.046f, 0.032f, J(to)},
          {W(to) + V3{0, 0.01f, -0.055f}, 0.038f, 0.024f, J(to)}},
         up, segments, true, true);
  }
  Mesh body;
  body.name = "Body";
  body.primitives.push_back({std::move(skin), materials.Find("Skin"), {}});
  body.primitives.push_back({std::move(shirt), materials.Find("Clothes"), {}});
  body.primitives.push_back({std::move(trousers), materials.Find("Trousers"), {}});
  body.primitives.push_back({std::move(shoes), materials.Find("Shoes"), {}});
  return body;
}

}  // namespace velto::testing::sample
