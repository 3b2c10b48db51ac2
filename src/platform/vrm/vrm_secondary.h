// Readers of the VRM secondary-motion data (spring bones, node constraints)
// into a document whose nodes are in place; not part of the API.
//
// A spring or constraint that is broken never costs the avatar: what a
// reader cannot use is left out with a warning, one for each kind of fault
// (a malformed extension as a whole, the items naming a node, collider or
// collider group that does not exist, an unknown axis name). Settings out
// of their range are kept for the simulation to clamp.
#pragma once

#include <tiny_gltf.h>

#include <cstddef>
#include <vector>

#include "platform/scene/scene.h"
#include "platform/vrm/vrm_document.h"

namespace velto::vrm_detail {

// Joints of all chains together; the joints a VRM 0.x group's roots expand
// into past it, and the VRM 1.0 joints past it, are left out.
inline constexpr size_t kMaxSpringJoints = 4096;

// VRM.secondaryAnimation. Each bone a group lists is the root of a chain of
// it and every node below it, each node's tail its first child.
void ReadVrm0Springs(const tinygltf::Value& secondary, VrmDocument& doc);

// The glTF extension VRMC_springBone.
void ReadVrm1Springs(const tinygltf::Value& spring, VrmDocument& doc);

// Every node's VRMC_node_constraint, in node order.
void ReadVrm1Constraints(const std::vector<tinygltf::Node>& nodes, VrmDocument& doc);

// Puts a SecondaryMotion on root with the document's springs and
// constraints (when it has any), over the import's object per node.
void AddSecondaryMotion(const VrmDocument& doc, GameObject& root,
                        const std::vector<GameObject*>& nodes);

// After the VRM 1.0 rest pose is normalised, for a node whose frame
// changed: its colliders' offsets and tails taken into its new frame
// (`change` maps a point of its old local space to its new one), and the
// constraints it is the source of told its old axes (`turn`, the old
// frame's rotation in the new).
template <typename Change>
void TakeAlong(VrmDocument& doc, int node, Change&& change, Quaternion turn) {
  for (VrmSpringCollider& c : doc.springs.colliders) {
    if (c.node != node) continue;
    c.offset = change(c.offset);
    c.tail = change(c.tail);
  }
  for (VrmNodeConstraint& c : doc.constraints) {
    if (c.source == node) c.source_axes = turn;
  }
}

}  // namespace velto::vrm_detail
