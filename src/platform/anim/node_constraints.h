// Node constraints: one node's rotation follows another's (twist bones,
// sleeves, sub-arms). The plain description a loader fills is a list of
// NodeConstraintDesc; NodeConstraints is built from it once and evaluated
// after every fixed step, before the spring bones.
//
// Rest: each destination's and source's local rotation (and world rotation)
// at Build. Each kind writes the destination's local rotation as a Slerp
// from its rest rotation by the weight:
//   rotation  the source's turn away from its rest, in its own local axes
//             (or in sourceAxes), applied in the destination's:
//             rest * (A^-1 * (sourceRest^-1 * source) * A), A = sourceAxes
//   roll      the same turn taken into the destination's rest axes, keeping
//             only its twist about the roll axis (the shortest swing that
//             puts the axis where the turn puts it is taken off)
//   aim       the shortest turn, in world space, taking the destination's
//             aim axis (under its parent's rotation now and its rest
//             rotation) onto the direction from the destination to the source
// Axes are in the destination's local space, in velto's frame: a loader
// converts a file's glTF axes first.
//
// Order: a constraint that reads a node another one writes runs after it
// (rotation and roll read their source's local rotation; aim also reads the
// world pose of what is above the source and the destination). Build
// refuses constraints that depend on each other in a circle, one log line
// naming them; the others run without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "math/quaternion.h"
#include "math/vector.h"
#include "platform/scene/scene.h"

namespace velto {

enum class NodeConstraintKind : uint8_t { kRotation, kRoll, kAim };

struct NodeConstraintDesc {
  NodeConstraintKind kind = NodeConstraintKind::kRotation;
  Ref<Transform> destination;
  Ref<Transform> source;
  // Roll: the roll axis; aim: the aim axis (either sign); unit, in the
  // destination's local space. Unused by rotation.
  Vector3 axis{1, 0, 0};
  float weight = 1;  // [0, 1]; clamped, a non-finite one taken as 1
  // Rotation: the axes the source's turn is read in, as a rotation in the
  // source's local space (a loader that changed the source's rest frame
  // gives the frame the file meant); identity: the source's own.
  Quaternion sourceAxes;
};

struct NodeConstraintLimits {
  size_t maxConstraints = 1024;
};

class NodeConstraints {
 public:
  // Sets up against the scene's current pose, which becomes the rest pose.
  // Skipped with one log line for each kind of reason: a constraint without
  // a destination or a source, whose source is its destination, whose axis
  // is zero or not finite, whose destination is in excluded or above a node
  // in excluded, or already constrained (the first kept), past
  // limits.maxConstraints, and the constraints on a circle of dependencies.
  void Build(const std::vector<NodeConstraintDesc>& desc,
             const std::vector<const Transform*>& excluded = {},
             const NodeConstraintLimits& limits = {});
  void Clear();
  // Resolves every constraint once, in dependency order. Allocates nothing.
  void Evaluate();

  size_t size() const { return constraints_.size(); }
  // The destination of the i-th constraint to run.
  Transform* Destination(size_t i) const { return constraints_.at(i).destination.get(); }
  // The lines the last Build logged, what it skipped; empty when it kept
  // every constraint.
  const std::vector<std::string>& BuildNotes() const { return buildNotes_; }

 private:
  struct Constraint {
    NodeConstraintKind kind;
    Ref<Transform> destination, source;
    Vector3 axis;
    float weight;
    Quaternion destinationRest, sourceRestInverse, sourceAxes;
    // Roll: the rest turn from the source's world axes to the destination's.
    Quaternion sourceToDestination;
  };
  std::vector<Constraint> constraints_;  // in the order they run
  std::vector<std::string> buildNotes_;
};

}  // namespace velto
