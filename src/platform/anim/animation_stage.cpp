/*
 * Runs a scene's rigs and then its secondary motion, and counts holders per scene so that the
 * first hold adds the after-step hook and the last release removes it.
 */
#include "platform/anim/animation_stage.h"

#include <unordered_map>

#include "platform/anim/rig.h"
#include "platform/anim/secondary_motion.h"
#include "platform/scene/runtime.h"

namespace velto {

namespace {

struct Stage {
  int holders = 0;
  Runtime::HookId hook = 0;
};
std::unordered_map<Scene*, Stage>& Stages() {
  static std::unordered_map<Scene*, Stage> s;
  return s;
}

}  // namespace

void EvaluateAnimation(Scene& scene, float deltaTime) {
  EvaluateRigs(scene, deltaTime);
  EvaluateSecondaryMotion(scene, deltaTime);
}

namespace detail {

void HoldAnimationStage(Scene* scene) {
  Stage& stage = Stages()[scene];
  // Only the hold that finds a count of 0 goes on. If the scene has no runtime then, hook stays 0
  // and later holds do not try again.
  if (stage.holders++ > 0) return;
  if (Runtime* rt = scene->runtime()) {
    stage.hook =
        rt->AddAfterStepHook([scene, rt] { EvaluateAnimation(*scene, rt->FixedDeltaTime()); });
  }
}

void ReleaseAnimationStage(Scene* scene) {
  auto& stages = Stages();
  auto it = stages.find(scene);
  // A release for a scene with no entry does nothing.
  if (it == stages.end() || --it->second.holders > 0) return;
  if (it->second.hook != 0) {
    if (Runtime* rt = scene->runtime()) rt->RemoveHook(it->second.hook);
  }
  stages.erase(it);
}

}  // namespace detail

}  // namespace velto
