/*
 * Hangs three child rigs under an avatar's root, binds their constraints to bones looked up in its
 * skeleton, and returns pointers to the overrides and arm IKs so that callers can drive them.
 * Build() comes last, once the layers, constraints and bone references are all in place.
 */
#include "testing/sample_rig.h"

#include <utility>

#include "platform/anim/human_bone.h"
#include "platform/anim/humanoid.h"

namespace velto::testing {

namespace {
GameObject* Child(Scene& s, GameObject* parent, const char* name) {
  GameObject* o = s.CreateObject(name);
  o->SetParent(parent);
  return o;
}
}  // namespace

SampleRig BuildSampleRig(Scene& scene, GameObject* root) {
  SampleRig out;
  auto* skel = root->GetComponent<HumanoidSkeleton>();
  auto* builder = root->AddComponent<RigBuilder>();
  Rig* layers[3];
  for (int i = 0; i < 3; ++i) {
    layers[i] = Child(scene, root, "layer")->AddComponent<Rig>();
    builder->layers.push_back({layers[i], true});
  }
  // One override is pushed per bone, in the order AllHumanBones() yields them; indexing the result
  // by HumanBone relies on that, so no bone may be skipped here.
  for (HumanBone b : AllHumanBones()) {
    auto* c = Child(scene, layers[0]->gameObject(), "bone")->AddComponent<OverrideTransform>();
    c->constrainedObject = skel->GetBoneTransform(b);
    out.overrides.push_back(c);
  }
  const HumanBone arms[2][3] = {
      {HumanBone::leftUpperArm, HumanBone::leftLowerArm, HumanBone::leftHand},
      {HumanBone::rightUpperArm, HumanBone::rightLowerArm, HumanBone::rightHand}};
  for (int s = 0; s < 2; ++s) {
    auto* ik = Child(scene, layers[1]->gameObject(), "ik")->AddComponent<TwoBoneIK>();
    ik->root = skel->GetBoneTransform(arms[s][0]);
    ik->mid = skel->GetBoneTransform(arms[s][1]);
    ik->tip = skel->GetBoneTransform(arms[s][2]);
    // Target and hint are new objects under the constraint, not bones, so a caller can move them
    // without touching the skeleton.
    ik->target = Child(scene, ik->gameObject(), "target")->transform();
    ik->hint = Child(scene, ik->gameObject(), "hint")->transform();
    out.ik[s] = ik;
  }
  const std::pair<HumanBone, float> follow[3] = {
      {HumanBone::chest, 0.25f}, {HumanBone::upperChest, 0.2f}, {HumanBone::neck, 0.05f}};
  for (auto [bone, w] : follow) {
    auto* m = Child(scene, layers[2]->gameObject(), "follow")->AddComponent<MultiRotation>();
    m->constrainedObject = skel->GetBoneTransform(bone);
    m->sources.push_back({skel->GetBoneTransform(HumanBone::head), w});
    // True for chest and upperChest, false for the neck.
    m->x = bone != HumanBone::neck;
  }
  builder->Build();
  return out;
}

}  // namespace velto::testing
