// The constraint rig: a RigBuilder on an avatar's root holds an ordered list
// of layers, each a Rig (a component with a weight) and an active flag; each
// Rig owns the constraints found on its object and its descendants.
//
// Evaluation, after every fixed step (first in the scene's animation stage,
// animation_stage.h), for every built RigBuilder of the scene in creation
// order:
//   1. every transform the rig drives is put back to its base pose: the
//      local position and rotation captured by Build(). The rig therefore
//      never accumulates: each evaluation starts again from the base pose,
//      so a constraint whose weight drops to 0 lets its bone return to it.
//      The rig owns the local pose of the transforms it drives; move them
//      through their constraints or the animation controller;
//   2. the animation controller of the HumanoidSkeleton on the builder's
//      object, if any, animates (humanoid.h);
//   3. the active layers, in list order, each Rig's constraints in
//      depth-first order (an object's own before its children's, siblings in
//      order). A constraint on an inactive object, or whose constrained
//      object (root, mid or tip) is empty or destroyed, has no effect.
// The next step reads the pose the rig left.
//
// Weights are used clamped to [0, 1]; a non-finite weight counts as 0. A
// constraint acts with its weight times its Rig's weight.
//
// Build() takes the constraint list and the base pose: call it once the
// constraints exist (constraints added later join at the next Build). A
// second Build first puts the old base pose back, so it captures the same.
//
// Evaluation allocates nothing.
#pragma once

#include <vector>

#include "math/quaternion.h"
#include "math/vector.h"
#include "platform/scene/scene.h"

namespace velto {

class RigBuilder;

class RigConstraint : public Component {
 public:
  float weight = 1;  // the constraint's own weight

 protected:
  friend class RigBuilder;
  friend class Rig;
  // The transforms whose local pose Solve writes (nullptr skipped).
  virtual void AddDriven(std::vector<Transform*>& out) const = 0;
  // At Build, with the base pose in place.
  virtual void OnBuild() {}
  // w: rig weight * constraint weight, in (0, 1].
  virtual void Solve(float w) = 0;
};

class Rig : public Component {
 public:
  float weight = 1;
  // The constraints found by the last Build.
  const std::vector<Ref<RigConstraint>>& constraints() const { return constraints_; }

 private:
  friend class RigBuilder;
  void Collect();
  void Evaluate();
  std::vector<Ref<RigConstraint>> constraints_;
};

struct RigLayer {
  Ref<Rig> rig;
  bool active = true;
};

class RigBuilder : public Component {
 public:
  ~RigBuilder() override;

  // Evaluation order. Edit before Build(); the active flags may change any time.
  std::vector<RigLayer> layers;

  void Build();
  bool built() const { return built_; }
  // One evaluation (steps 1 to 3 above); a builder never built does nothing.
  void Evaluate(float deltaTime);

 protected:
  void Awake() override;

 private:
  struct Base {
    Ref<Transform> transform;
    Vector3 position;
    Quaternion rotation;
  };
  void RestoreBase();

  std::vector<Base> base_;
  bool built_ = false;
  bool registered_ = false;
};

// Evaluates every built RigBuilder of the scene that is active in the
// hierarchy, in creation order. The animation stage calls it with the step
// length; a scene of its own calls it (or EvaluateAnimation) itself.
void EvaluateRigs(Scene& scene, float deltaTime);

// ---- constraints ----

enum class OverrideSpace { kWorld, kLocal, kPivot };

// Overrides the rotation (and position) of one transform.
//   kLocal: local rotation -> FromEuler(rotation), local position -> position
//   kWorld: world rotation -> FromEuler(rotation), world position -> position
//   kPivot: an offset in the object's own frame: local rotation * FromEuler,
//           local position + local rotation * position
// each blended from the pose the layers below left: rotations by Slerp with
// rotationWeight, positions by Lerp with positionWeight (times the acting
// weight). At acting weight 1 the override replaces the value exactly.
// rotation is read back exactly as written; non-finite components count as 0.
class OverrideTransform : public RigConstraint {
 public:
  Ref<Transform> constrainedObject;
  OverrideSpace space = OverrideSpace::kLocal;
  Vector3 rotation;  // Euler degrees, FromEuler order (z, then x, then y)
  Vector3 position;
  float rotationWeight = 1;
  float positionWeight = 0;

 protected:
  void AddDriven(std::vector<Transform*>& out) const override;
  void Solve(float w) override;
};

// Analytic two-bone IK: turns root and mid so that the tip reaches the
// target's world position, the chain bending in the plane of root, target
// and hint (toward the hint), then gives the tip the target's world
// rotation.
//   targetPositionWeight: 0 leaves the tip where it is, 1 reaches the target
//                         (an unreachable target: the chain points at it,
//                         stretched as far as its bones allow).
//   targetRotationWeight: share of the target's rotation the tip takes.
//   hintWeight:           share of the turn about the root-target axis that
//                         puts the mid bone on the hint's side.
// The result is blended with the incoming pose by the acting weight. It
// stays finite for a target on the root, a hint on the root-target line or
// on the root, zero-length bones (those leave the chain unbent) and
// non-finite target or hint positions (those are ignored).
class TwoBoneIK : public RigConstraint {
 public:
  Ref<Transform> root;
  Ref<Transform> mid;
  Ref<Transform> tip;
  Ref<Transform> target;
  Ref<Transform> hint;
  float targetPositionWeight = 1;
  float targetRotationWeight = 1;
  float hintWeight = 1;

 protected:
  void AddDriven(std::vector<Transform*>& out) const override;
  void Solve(float w) override;
};

// Lets an object follow a share of other objects' rotation.
//
// A source's rotation is its turn away from its base pose: its local
// rotation now against its local rotation at Build, taken into world axes
// through its parent, so the layers below (an override on the source) count
// and the object keeps its own offset. The sources' turns are averaged by
// weight; the constrained object turns by that average, expressed in its own
// local axes, with the masked-off axes (Euler angles in FromEuler order)
// set to 0, scaled by min(sum of weights, 1) times the acting weight (a
// Slerp from no turn). A source with weight <= 0 or an empty source counts
// as absent; with no source present nothing happens.
class MultiRotation : public RigConstraint {
 public:
  struct Source {
    Ref<Transform> transform;
    float weight = 1;
  };
  Ref<Transform> constrainedObject;
  std::vector<Source> sources;  // Build() again after changing the list
  bool x = true, y = true, z = true;

 protected:
  void AddDriven(std::vector<Transform*>& out) const override;
  void OnBuild() override;
  void Solve(float w) override;

 private:
  std::vector<Quaternion> sourceBase_;
};

}  // namespace velto
