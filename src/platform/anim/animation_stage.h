// What runs after every fixed step of a scene, in this order: the
// constraint rigs (rig.h), which put the humanoid bones where the step's
// passes want them, then the secondary motion (secondary_motion.h): node
// constraints, then spring bones, which see the pose the rigs left and
// never move what the rigs drive. Expressions are applied as they are set,
// during the step itself, so they come first.
//
// One runtime after-step hook per scene runs it with the step length: added
// when the first rig builder or secondary motion of the scene appears,
// removed when the last goes. A scene without a runtime calls
// EvaluateAnimation itself.
#pragma once

#include "platform/scene/scene.h"

namespace velto {

void EvaluateAnimation(Scene& scene, float deltaTime);

namespace detail {
// Counted per scene: the hook lives while anything holds the stage.
void HoldAnimationStage(Scene* scene);
void ReleaseAnimationStage(Scene* scene);
}  // namespace detail

}  // namespace velto
