/*
 * Builds a three-layer constraint rig beneath the avatar's root and switches each arm between
 * inverse kinematics and rotation overrides. SetupRigging adds the layers, fills them, builds the
 * rig, sets the arm weights and last asks the scene model for the rest pose. The offsets step
 * fills the bone table and slots 1 to 3 of each arm's constraint array, the hands step fills slot
 * 0, and UseHandIK later weighs all four against each other.
 */
#include "avatar/rig_animator.h"

#include <cctype>

#include "avatar/scene_model.h"
#include "controller/main_controller.h"
#include "platform/base/error.h"

namespace SDKVelto {

// The range check runs on the signed value, before the cast to size_t, so a negative bone value
// yields null instead of a huge index.
velto::OverrideTransform* BoneConstraints::Find(HumanBone bone) const {
  const int i = static_cast<int>(bone);
  if (i < 0 || i >= velto::kHumanBoneCount || !present_[static_cast<size_t>(i)]) return nullptr;
  return entries_[static_cast<size_t>(i)].get();
}

// Counts flags, not pointers: an entry added with a null constraint is counted here although
// Contains answers false for it.
size_t BoneConstraints::size() const {
  size_t n = 0;
  for (bool p : present_) n += p ? 1 : 0;
  return n;
}

void BoneConstraints::Clear() {
  for (auto& e : entries_) e.reset();
  present_.fill(false);
}

// A second Add for the same bone replaces its constraint and leaves size() as it was. An
// out-of-range bone throws here, while Find merely returns null for it.
void BoneConstraints::Add(HumanBone bone, velto::OverrideTransform* constraint) {
  const int i = static_cast<int>(bone);
  if (i < 0 || i >= velto::kHumanBoneCount) throw velto::Error("no such humanoid bone");
  entries_[static_cast<size_t>(i)] = constraint;
  present_[static_cast<size_t>(i)] = true;
}

velto::Transform* RigAnimator::Bone(HumanBone bone) const {
  return anim ? anim->GetBoneTransform(bone) : nullptr;
}

velto::GameObject* RigAnimator::NewObject(const std::string& name) {
  return scene()->CreateObject(kObjectPrefix + name);
}

// Meant for one call per avatar: nothing here looks for an earlier builder, so another call would
// add a second builder and a second set of layers.
void RigAnimator::SetupRigging() {
  // Has to come first, because Bone() returns null while anim is unset and the constraints below
  // would then have nothing to act on.
  anim = gameObject()->GetComponent<velto::HumanoidSkeleton>();
  auto* builder = gameObject()->AddComponent<velto::RigBuilder>();
  velto::Rig* rigs[3] = {};
  const char* names[3] = {"RigLayerOffset", "RigLayerHands", "RigLayerHead"};
  for (int i = 0; i < 3; ++i) {
    velto::GameObject* o = NewObject(names[i]);
    o->SetParent(gameObject(), true);
    rigs[i] = o->AddComponent<velto::Rig>();
    // The push order fixes the evaluation order (offsets, hands, head), whatever order the three
    // set-up calls below run in.
    builder->layers.push_back(velto::RigLayer{rigs[i], true});
  }
  SetupHead(rigs[2]);
  SetupOffsets(rigs[0]);
  SetupHands(rigs[1]);
  builder->Build();
  // Both arms start on their overrides. This relies on the slots filled by SetupOffsets and
  // SetupHands, since UseHandIK skips an empty slot silently.
  UseHandIK(true, false);
  UseHandIK(false, false);
  // Bring the avatar to rest through the controller's scene model.
  if (velto::GameObject* mc = scene()->Find("MainController")) {
    // The reset writes rest rotations into the override constraints through Transforms(), so it
    // can only follow SetupOffsets. With no controller or no model it is skipped and the overrides
    // keep their zero rotation.
    if (auto* controller = mc->GetComponent<MainController>(); controller && controller->model) {
      controller->model->ResetVRMAnimator();
    }
  }
}

void RigAnimator::SetupHead(velto::Rig* rig) {
  struct Row {
    const char* name;
    HumanBone bone;
    float weight;
    bool x, y, z;
  };
  // The three shares add up to 0.5 of the head's rotation. The neck row leaves out the x axis, so
  // the neck follows on y and z only.
  static constexpr Row kRows[] = {
      {"Chest Constraint", HumanBone::chest, 0.25f, true, true, true},
      {"ChestUpper Constraint", HumanBone::upperChest, 0.2f, true, true, true},
      {"Neck Constraint", HumanBone::neck, 0.05f, false, true, true},
  };
  velto::Transform* head = Bone(HumanBone::head);
  bool first = true;
  for (const Row& row : kRows) {
    velto::GameObject* o = NewObject(row.name);
    o->SetParent(rig->gameObject(), true);
    auto* c = o->AddComponent<velto::MultiRotation>();
    c->constrainedObject = Bone(row.bone);
    // VRM 1.0 makes the chest optional: without one, the spine below it
    // takes its share, so the body still follows the head. A missing neck's
    // share is left out: the head, its child, takes its own turn whole.
    if (!c->constrainedObject && row.bone == HumanBone::chest) {
      c->constrainedObject = Bone(HumanBone::spine);
    }
    c->sources = {velto::MultiRotation::Source{head, row.weight}};
    c->x = row.x;
    c->y = row.y;
    c->z = row.z;
    c->weight = 1;
    if (first) {
      rig->weight = 1;
      first = false;
    }
  }
}

// Empties the table first, so that it holds this rig's constraints alone. The slots are looked up
// after the loop because Find returns null for a bone not yet added.
void RigAnimator::SetupOffsets(velto::Rig* rig) {
  _transforms.Clear();
  velto::GameObject* offsets = NewObject("Offsets");
  offsets->SetParent(rig->gameObject(), true);
  for (HumanBone bone : velto::AllHumanBones()) CreateBone(offsets, bone, true);
  leftHandConstraints[1] = _transforms.Find(HumanBone::leftUpperArm);
  leftHandConstraints[2] = _transforms.Find(HumanBone::leftLowerArm);
  leftHandConstraints[3] = _transforms.Find(HumanBone::leftShoulder);
  rightHandConstraints[1] = _transforms.Find(HumanBone::rightUpperArm);
  rightHandConstraints[2] = _transforms.Find(HumanBone::rightLowerArm);
  rightHandConstraints[3] = _transforms.Find(HumanBone::rightShoulder);
}

velto::OverrideTransform* RigAnimator::CreateBone(velto::GameObject* parent, HumanBone bone,
                                                  bool local) {
  // "leftUpperArm" -> "LeftUpperArm".
  std::string name(velto::HumanBoneName(bone));
  // toupper is undefined for negative values other than EOF, and char may be signed, hence the
  // detour through unsigned char.
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  velto::GameObject* o = NewObject(name);
  o->SetParent(parent, true);
  auto* c = o->AddComponent<velto::OverrideTransform>();
  c->constrainedObject = Bone(bone);
  c->space = local ? velto::OverrideSpace::kLocal : velto::OverrideSpace::kWorld;
  // Full rotation weight with zero position weight: the constraint turns its bone but never moves
  // it.
  c->rotationWeight = 1;
  c->positionWeight = 0;
  c->rotation = velto::Vector3::Zero();
  c->weight = 1;
  _transforms.Add(bone, c);
  return c;
}

void RigAnimator::SetupHands(velto::Rig* rig) {
  struct Arm {
    const char* ik;
    const char* target;
    const char* hint;
    HumanBone root, mid, tip;
    velto::Ref<velto::Transform>* targetField;
    velto::Ref<velto::Transform>* hintField;
    std::array<velto::Ref<velto::RigConstraint>, 4>* constraints;
  };
  // The rows point at this object's own fields, so that one loop can fill the left and the right
  // members alike.
  const Arm arms[] = {
      {"LeftHandIK", "Left Target", "Left Hint", HumanBone::leftUpperArm, HumanBone::leftLowerArm,
       HumanBone::leftHand, &leftHandTarget, &leftHandHint, &leftHandConstraints},
      {"RightHandIK", "Right Target", "Right Hint", HumanBone::rightUpperArm,
       HumanBone::rightLowerArm, HumanBone::rightHand, &rightHandTarget, &rightHandHint,
       &rightHandConstraints},
  };
  for (const Arm& arm : arms) {
    velto::GameObject* ik = NewObject(arm.ik);
    velto::GameObject* target = NewObject(arm.target);
    velto::GameObject* hint = NewObject(arm.hint);
    ik->SetParent(rig->gameObject(), true);
    target->SetParent(ik, true);
    hint->SetParent(ik, true);
    *arm.targetField = target->transform();
    *arm.hintField = hint->transform();
    auto* c = ik->AddComponent<velto::TwoBoneIK>();
    c->root = Bone(arm.root);
    c->mid = Bone(arm.mid);
    c->tip = Bone(arm.tip);
    c->target = target->transform();
    c->hint = hint->transform();
    // These inner weights stay at 1; the arm's IK is switched through the component's own weight,
    // which UseHandIK sets.
    c->targetPositionWeight = 1;
    c->targetRotationWeight = 1;
    c->hintWeight = 1;
    (*arm.constraints)[0] = c;
  }
}

void RigAnimator::UseHandIK(bool leftHand, bool enable) {
  isUseHandIk = enable;
  auto& slots = leftHand ? leftHandConstraints : rightHandConstraints;
  for (size_t i = 0; i < slots.size(); ++i) {
    // Slot 0 gets the opposite of slots 1 to 3. With enable true the weights are 1, 0, 0, 0; with
    // false they are 0, 1, 1, 1, so IK and overrides never drive the arm together.
    if (velto::RigConstraint* c = slots[i].get()) c->weight = (i == 0) == enable ? 1.0f : 0.0f;
  }
}

}  // namespace SDKVelto
