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

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/scene/scene.h"

namespace velto {

void EvaluateAnimation(Scene& scene, float deltaTime);

namespace detail {
// Counted per scene: the hook lives while anything holds the stage.
void HoldAnimationStage(Scene* scene);
void ReleaseAnimationStage(Scene* scene);

// The components of one kind (with built() and Evaluate(float)) that the
// stage evaluates, per scene in creation order; each holds the stage while
// it is in the list.
template <class T>
class StageMembers {
 public:
  static void Join(T* member) {
    List()[member->scene()].push_back(member);
    HoldAnimationStage(member->scene());
  }
  static void Leave(T* member) {
    Scene* scene = member->scene();
    auto& lists = List();
    if (auto it = lists.find(scene); it != lists.end()) {
      std::erase(it->second, member);
      if (it->second.empty()) lists.erase(it);
    }
    ReleaseAnimationStage(scene);
  }
  // Every built member active in the hierarchy and not being destroyed. By
  // index: an evaluation may add a member.
  static void EvaluateAll(Scene& scene, float deltaTime) {
    auto& lists = List();
    auto it = lists.find(&scene);
    if (it == lists.end()) return;
    for (size_t i = 0; i < it->second.size(); ++i) {
      T* m = it->second[i];
      if (m->built() && m->gameObject()->activeInHierarchy() && !m->gameObject()->IsDestroying()) {
        m->Evaluate(deltaTime);
      }
    }
  }

 private:
  static std::unordered_map<Scene*, std::vector<T*>>& List() {
    static std::unordered_map<Scene*, std::vector<T*>> lists;
    return lists;
  }
};
}  // namespace detail

}  // namespace velto
