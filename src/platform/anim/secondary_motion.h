// An avatar's secondary motion: its node constraints and spring bones, held
// by one component on the avatar's root.
//
// A loader fills the two descriptions (springs, constraints) when it makes
// the avatar; Build sets them up against the avatar's pose at that moment,
// its rest pose. Whoever rigs the avatar calls Build once the rig is built;
// otherwise Start does. Neither ever moves a humanoid bone: every bone the
// HumanoidSkeleton on the same object maps, and each node in excluded, is
// left out together with the nodes above it (a joint or constraint on them
// is skipped, with one log line at Build).
//
// After every fixed step, once the scene's rigs have been evaluated
// (animation_stage.h): the node constraints are resolved, then the springs
// step with the step's length. Reset after moving the avatar at once.
#pragma once

#include <vector>

#include "platform/anim/node_constraints.h"
#include "platform/anim/spring_bones.h"
#include "platform/scene/scene.h"

namespace velto {

class SecondaryMotion : public Component {
 public:
  ~SecondaryMotion() override;

  // What Build sets up; changes after it count at the next Build.
  SpringBoneDesc springs;
  std::vector<NodeConstraintDesc> constraints;
  std::vector<const Transform*> excluded;
  SpringBoneLimits springLimits;
  NodeConstraintLimits constraintLimits;

  // Taken from the runtime's configuration (RuntimeConfig::secondaryMotion)
  // when the component is added; while false nothing moves and every joint
  // and constrained node keeps the rotation it had.
  bool enabled = true;

  void Build();
  bool built() const { return built_; }
  // The springs start again at rest from the avatar's placement as the next
  // step finds it (spring_bones.h); nothing before Build.
  void Reset();
  // One evaluation: the constraints, then the springs.
  void Evaluate(float deltaTime);

  const SpringBones& springBones() const { return springBones_; }
  const NodeConstraints& nodeConstraints() const { return nodeConstraints_; }

 protected:
  void Awake() override;
  void Start() override;

 private:
  SpringBones springBones_;
  NodeConstraints nodeConstraints_;
  bool built_ = false;
  bool registered_ = false;
};

// Evaluates every built SecondaryMotion of the scene that is active in the
// hierarchy, in creation order. The animation stage calls it after the rigs.
void EvaluateSecondaryMotion(Scene& scene, float deltaTime);

}  // namespace velto
