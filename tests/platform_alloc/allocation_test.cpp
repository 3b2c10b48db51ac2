// The per-frame loop must not allocate once warm. This program replaces the
// global allocator with a counting one to check that.
//
// GCC sees the replaced delete's free() inlined into callers of new and takes
// it for a mismatch; in this file the pair is malloc/free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/runtime.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace velto {
namespace {

// Poses a chain of bones every step and reads the tip back, as a rig would.
class Poser : public Component {
 public:
  std::vector<Ref<Transform>> bones;
  Vector3 tip;

 protected:
  void FixedUpdate() override {
    float t = runtime()->Time();
    for (const Ref<Transform>& b : bones) b->SetLocalRotation(AngleAxis(t * 10, Vector3::Up()));
    tip = bones.back()->position();
  }
};

TEST(Allocation, SteadyFramesAllocateNothing) {
  Runtime rt;
  GameObject* root = rt.scene().CreateObject("root");
  Poser* poser = root->AddComponent<Poser>();
  GameObject* parent = root;
  for (int i = 0; i < 40; ++i) {
    GameObject* bone = rt.scene().CreateObject("bone");
    bone->SetParent(parent, false);
    bone->transform()->SetLocalPosition({0, 0.1f, 0});
    poser->bones.emplace_back(bone->transform());
    parent = bone;
  }
  Vector3 seen;
  rt.AddAfterStepHook([&] { seen = rt.scene().roots().back()->transform()->position(); });
  rt.AddPointerHook([] {});
  rt.SetDrawHook([] {});
  for (int i = 0; i < 3; ++i) rt.Frame(1.0 / 30);

  long before = g_allocations.load();
  for (int i = 0; i < 30; ++i) rt.Frame(1.0 / 30);
  EXPECT_EQ(g_allocations.load() - before, 0);
  EXPECT_GT(rt.StepCount(), 40);
  EXPECT_TRUE(IsFinite(poser->tip));
}

}  // namespace
}  // namespace velto
