// The document's spring bones and node constraints onto the avatar's
// SecondaryMotion description; every index was checked when read.
#include "platform/anim/secondary_motion.h"
#include "platform/vrm/vrm_secondary.h"

namespace velto::vrm_detail {
namespace {

// A negative index, one past the end or a node without an object gives an empty reference rather
// than a failure, so callers pass optional indices such as a chain's center straight through.
Ref<Transform> NodeRef(const std::vector<GameObject*>& nodes, int i) {
  if (i < 0 || size_t(i) >= nodes.size() || nodes[size_t(i)] == nullptr) return {};
  return Ref<Transform>(nodes[size_t(i)]->transform());
}

NodeConstraintKind KindOf(VrmNodeConstraint::Kind k) {
  switch (k) {
    case VrmNodeConstraint::Kind::kRoll:
      return NodeConstraintKind::kRoll;
    case VrmNodeConstraint::Kind::kAim:
      return NodeConstraintKind::kAim;
    case VrmNodeConstraint::Kind::kRotation:
      break;
  }
  return NodeConstraintKind::kRotation;
}

}  // namespace

// Colliders and collider groups are copied one for one in document order, because groups name
// colliders and chains name groups by lists carried over unchanged. Skipping an entry, even one
// whose node reference came out empty, would shift the later ones and make those lists point at
// the wrong items.
void AddSecondaryMotion(const VrmDocument& doc, GameObject& root,
                        const std::vector<GameObject*>& nodes) {
  const VrmSpringBones& s = doc.springs;
  // Colliders alone are not enough to create the component: a document with three colliders but no
  // chain and no constraint leaves root untouched, since there is nothing for them to act on.
  if (s.chains.empty() && doc.constraints.empty()) return;
  auto* motion = root.GetOrAddComponent<SecondaryMotion>();
  SpringBoneDesc& desc = motion->springs;
  for (const VrmSpringCollider& c : s.colliders) {
    desc.colliders.push_back(
        {NodeRef(nodes, c.node),
         c.capsule ? SpringColliderShape::kCapsule : SpringColliderShape::kSphere, c.offset, c.tail,
         c.radius});
  }
  for (const VrmSpringColliderGroup& g : s.collider_groups) {
    desc.colliderGroups.push_back({g.name, g.colliders});
  }
  for (const VrmSpringChain& c : s.chains) {
    // Each chain is built whole as a local and then moved into the list, so its joint array is not
    // copied again.
    SpringChainDesc chain;
    chain.name = c.name;
    chain.colliderGroups = c.collider_groups;
    chain.center = NodeRef(nodes, c.center);
    chain.joints.reserve(c.joints.size());
    for (const VrmSpringJoint& j : c.joints) {
      SpringJointSettings settings;
      settings.stiffness = j.stiffness;
      settings.dragForce = j.drag_force;
      settings.gravityPower = j.gravity_power;
      settings.gravityDir = j.gravity_dir;
      settings.hitRadius = j.hit_radius;
      chain.joints.push_back({NodeRef(nodes, j.node), NodeRef(nodes, j.tail), settings});
    }
    desc.chains.push_back(std::move(chain));
  }
  for (const VrmNodeConstraint& c : doc.constraints) {
    motion->constraints.push_back({KindOf(c.kind), NodeRef(nodes, c.node), NodeRef(nodes, c.source),
                                   c.axis, c.weight, c.source_axes});
  }
}

}  // namespace velto::vrm_detail
