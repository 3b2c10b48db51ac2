// A constraint rig on an imported avatar of the shape the module builds: an
// override per humanoid bone (layer 1), an IK per arm (layer 2), the chest,
// upper chest and neck following the head (layer 3). For tests and
// benchmarks of the rig on its own, without the module.
#pragma once

#include <vector>

#include "platform/anim/rig.h"
#include "platform/scene/scene.h"

namespace velto::testing {

struct SampleRig {
  // Indexed by HumanBone.
  std::vector<OverrideTransform*> overrides;
  TwoBoneIK* ik[2] = {};  // left, right
};

// Builds the rig on root, which carries a HumanoidSkeleton, and Build()s it.
SampleRig BuildSampleRig(Scene& scene, GameObject* root);

}  // namespace velto::testing
