#include "platform/anim/spring_bones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/base/log.h"

namespace velto {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kStep = 0.02f;

// A parent ("head") with chains of nodes below it, built in code.
class SpringFixture : public ::testing::Test {
 protected:
  Scene scene;
  Transform* head = scene.CreateObject("head")->transform();
  SpringBones springs;
  CapturedLog log;

  Transform* Child(Transform* parent, const std::string& name, Vector3 local) {
    GameObject* o = scene.CreateObject(name);
    o->SetParent(parent->gameObject(), false);
    o->transform()->SetLocalPosition(local);
    return o->transform();
  }
  // n nodes below parent, each step beyond the one before.
  std::vector<Transform*> Nodes(Transform* parent, int n, Vector3 step, const std::string& name) {
    std::vector<Transform*> out;
    for (int i = 0; i < n; ++i) {
      parent = Child(parent, name + std::to_string(i), i == 0 ? Vector3{} : step);
      out.push_back(parent);
    }
    return out;
  }
  // The VRM 1.0 reading: each node a joint whose tail is the next node; the
  // last node is a tail only.
  static SpringChainDesc Chain(const std::vector<Transform*>& nodes, SpringJointSettings s,
                               const std::string& name = "chain") {
    SpringChainDesc chain;
    chain.name = name;
    for (size_t i = 0; i + 1 < nodes.size(); ++i)
      chain.joints.push_back({nodes[i], nodes[i + 1], s});
    return chain;
  }
  void Run(int steps, const std::function<void(int)>& before = {}) {
    for (int i = 0; i < steps; ++i) {
      if (before) before(i);
      springs.Step(kStep);
    }
  }
  // Degrees between a joint's bone now (head to tail) and dir.
  float BoneAngle(size_t joint, Vector3 dir) const {
    const SpringBones::JointView j = springs.Joint(joint);
    return Angle(j.tail - j.node->position(), dir);
  }
  // Degrees each joint is turned away from its rest local rotation, at most.
  float LargestTurn() const {
    float most = 0;
    for (size_t i = 0; i < springs.JointCount(); ++i) {
      const SpringBones::JointView j = springs.Joint(i);
      most = std::max(most, Angle(j.node->localRotation(), j.restLocalRotation));
    }
    return most;
  }
  // Every tail finite and at its bone length from its head.
  void ExpectFiniteAndBounded() const {
    for (size_t i = 0; i < springs.JointCount(); ++i) {
      const SpringBones::JointView j = springs.Joint(i);
      ASSERT_TRUE(IsFinite(j.tail)) << "joint " << i;
      ASSERT_TRUE(IsFinite(j.node->rotation())) << "joint " << i;
      EXPECT_NEAR(Distance(j.tail, j.node->position()), j.boneLength, 1e-3f + j.boneLength * 1e-3f)
          << "joint " << i;
    }
  }
};

// The direction a straight chain settles in under gravity: each bone where
// its stiffness (along its parent's bone) and gravity balance, so that
// their sum lies along the bone.
TEST_F(SpringFixture, UnderGravityAChainSettlesWhereStiffnessAndGravityBalance) {
  SpringJointSettings s;
  s.stiffness = 1.5f;
  s.gravityPower = 1.0f;
  s.dragForce = 0.4f;
  const std::vector<Transform*> nodes = Nodes(head, 5, {0, 0, 0.1f}, "hair");
  springs.Build({{}, {}, {Chain(nodes, s)}});
  Run(1500);
  Vector3 rest{0, 0, 1};
  for (size_t i = 0; i < springs.JointCount(); ++i) {
    const Vector3 expected = Normalize(rest * s.stiffness + Vector3{0, -1, 0} * s.gravityPower);
    EXPECT_LT(BoneAngle(i, expected), 0.2f) << "joint " << i;
    rest = expected;
  }
  // The tip sags below the first bone: gravity acts on every joint.
  EXPECT_GT(Angle(springs.Joint(3).tail - springs.Joint(3).node->position(), Vector3{0, 0, 1}),
            BoneAngle(0, {0, 0, 1}) + 10);
}

// Turned 60 degrees off before the first step, with no gravity: a chain comes
// back to rest. The first step seats the tails where it finds them.
TEST_F(SpringFixture, StiffnessAloneReturnsADisplacedChainToRest) {
  SpringJointSettings s;
  s.stiffness = 2;
  s.dragForce = 0.2f;
  const std::vector<Transform*> nodes = Nodes(head, 4, {0, -0.1f, 0}, "n");
  springs.Build({{}, {}, {Chain(nodes, s)}});
  nodes[0]->SetLocalRotation(FromEuler(60, 0, 0));
  springs.Step(kStep);
  EXPECT_GT(Distance(springs.Joint(2).tail, {0, -0.3f, 0}), 0.2f);
  Run(250);
  for (size_t i = 0; i < springs.JointCount(); ++i) {
    EXPECT_LT(Distance(springs.Joint(i).tail, nodes[i + 1]->position()), 1e-5f);
    EXPECT_LT(Distance(springs.Joint(i).tail, {0, -0.1f * static_cast<float>(i + 1), 0}), 1e-4f);
  }
}

// One bone swinging on its stiffness alone: the more drag, the sooner the
// swing dies away.
TEST_F(SpringFixture, DragMakesTheSwingDieAway) {
  float previous = 1e9f;
  for (const float drag : {0.0f, 0.02f, 0.1f, 0.5f}) {
    SCOPED_TRACE(drag);
    SpringJointSettings s;
    s.stiffness = 0.5f;
    s.dragForce = drag;
    const std::vector<Transform*> nodes = Nodes(head, 2, {0, -0.2f, 0}, "pendulum");
    SpringBones bone;
    bone.Build({{}, {}, {Chain(nodes, s)}});
    nodes[0]->SetLocalRotation(FromEuler(60, 0, 0));
    // How far the tip strays from rest from the third second to the fifth.
    float late = 0;
    for (int i = 0; i < 250; ++i) {
      bone.Step(kStep);
      if (i >= 150) late = std::max(late, Distance(bone.Joint(0).tail, {0, -0.2f, 0}));
    }
    EXPECT_LE(late, previous);
    previous = late;
    if (drag == 0) {
      EXPECT_GT(late, 1e-3f) << "without drag the bone should still swing";
    } else if (drag >= 0.1f) {
      EXPECT_LT(late, 1e-4f);
    }
  }
}

TEST_F(SpringFixture, AHeadTurnMakesTheTipLagThenSettle) {
  SpringJointSettings s;
  s.stiffness = 2;
  s.dragForce = 0.3f;
  s.gravityPower = 0.5f;
  // A ponytail: back and down from the head.
  const std::vector<Transform*> nodes = Nodes(head, 5, {0, -0.04f, -0.08f}, "hair");
  springs.Build({{}, {}, {Chain(nodes, s)}});
  Run(400);  // settled at rest under gravity
  const size_t tip = springs.JointCount() - 1;
  auto tipInHead = [&] { return head->InverseTransformPoint(springs.Joint(tip).tail); };
  const Vector3 settled = tipInHead();
  const Vector3 before = springs.Joint(tip).tail;

  // 60 degrees to the left in 0.2 s.
  Run(10,
      [&](int i) { head->SetLocalRotation(FromEuler(0, -6.0f * static_cast<float>(i + 1), 0)); });
  // Where the tip would be, seen from the head, had it not moved at all.
  const Vector3 leftBehind = head->InverseTransformPoint(before);
  EXPECT_GT(Angle(tipInHead(), settled), 5) << "the tip kept up with the head";
  EXPECT_GT(Dot(tipInHead() - settled, leftBehind - settled), 0) << "the tip is not trailing";
  Run(300);
  EXPECT_LT(Angle(tipInHead(), settled), 0.5f);
}

TEST_F(SpringFixture, AResetAfterAJumpLeavesTheChainAtRest) {
  SpringJointSettings s;
  s.stiffness = 1;
  s.dragForce = 0.2f;
  const std::vector<Transform*> nodes = Nodes(head, 4, {0.1f, 0, 0}, "tail");
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    head->SetPositionAndRotation({}, Quaternion::Identity());
    springs.Build({{}, {}, {Chain(nodes, s)}});
    Run(5);
    head->SetPositionAndRotation({3, -1, 2}, FromEuler(0, 90, 20));
    if (reset) springs.Reset();
    springs.Step(kStep);
    if (reset) {
      EXPECT_LT(LargestTurn(), 0.01f);
      for (size_t i = 0; i < springs.JointCount(); ++i) {
        EXPECT_LT(Distance(springs.Joint(i).tail, nodes[i + 1]->position()), 1e-5f);
        EXPECT_LT(Distance(springs.Joint(i).previousTail, springs.Joint(i).tail), 1e-5f);
      }
    } else {
      EXPECT_GT(LargestTurn(), 20) << "a jump without reset should whip the chain";
    }
  }
}

TEST_F(SpringFixture, InCentreSpaceTheCentresMotionCarriesNoInertia) {
  SpringJointSettings s;
  s.stiffness = 1;
  s.dragForce = 0.1f;
  for (const bool centred : {false, true}) {
    SCOPED_TRACE(centred);
    Scene own;
    Transform* body = own.CreateObject("body")->transform();
    GameObject* first = own.CreateObject("a");
    first->SetParent(body->gameObject(), false);
    GameObject* second = own.CreateObject("b");
    second->SetParent(first, false);
    second->transform()->SetLocalPosition({0, -0.2f, 0});
    SpringChainDesc chain = Chain({first->transform(), second->transform()}, s);
    if (centred) chain.center = body;
    SpringBones one;
    one.Build({{}, {}, {chain}});
    one.Step(kStep);
    float most = 0;
    for (int i = 0; i < 20; ++i) {
      body->SetPosition({0.05f * static_cast<float>(i), 0, 0});  // the body runs sideways
      one.Step(kStep);
      most = std::max(most, Angle(first->transform()->localRotation(), Quaternion::Identity()));
    }
    if (centred) {
      EXPECT_LT(most, 0.01f);
    } else {
      EXPECT_GT(most, 5);
    }
  }
}

// The VRM 0.x reading (a root and all below it, a virtual tail at the end)
// and the VRM 1.0 one (listed joints, the last a node 0.07 m on) move alike.
TEST_F(SpringFixture, TheTwoReadingsOfTheSameChainMoveAlike) {
  SpringJointSettings s;
  s.stiffness = 1.2f;
  s.dragForce = 0.25f;
  s.gravityPower = 0.3f;
  const Vector3 step = Vector3{0.02f, -0.06f, 0.01f};
  const std::vector<Transform*> old = Nodes(head, 4, step, "old");
  std::vector<Transform*> listed = Nodes(head, 4, step, "new");
  listed.push_back(Child(listed.back(), "end", Normalize(step) * 0.07f));
  SpringChainDesc tree;
  ASSERT_TRUE(AppendJointTree(tree, old[0], s, 100));
  ASSERT_EQ(tree.joints.size(), 4u);
  EXPECT_FALSE(tree.joints.back().tail);
  springs.Build({{}, {}, {tree, Chain(listed, s)}});
  ASSERT_EQ(springs.JointCount(), 8u);
  Run(120, [&](int i) {
    const float t = static_cast<float>(i) * kStep;
    head->SetPositionAndRotation({0.3f * std::sin(5 * t), 0, 0},
                                 FromEuler(0, 40 * std::sin(3 * t), 0));
  });
  for (size_t i = 0; i < 4; ++i) {
    const Vector3 a = springs.Joint(i).tail - old[i]->position();
    const Vector3 b = springs.Joint(4 + i).tail - listed[i]->position();
    EXPECT_LT(Distance(a, b), 1e-5f) << "joint " << i;
  }
}

// A property over random placements, head motion and colliders: no tail
// ends a step inside a collider (spheres and capsules, with the joints' hit
// radii), as long as the chain's root stays outside them.
TEST_F(SpringFixture, NoTailEndsAStepInsideACollider) {
  std::mt19937 rng(17);
  auto uniform = [&](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  };
  auto direction = [&] {
    Vector3 v;
    do v = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
    while (v.SqrMagnitude() < 0.01f || v.SqrMagnitude() > 1);
    return Normalize(v);
  };
  int pushes = 0;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    Scene own;
    Transform* body = own.CreateObject("body")->transform();
    Transform* neck = nullptr;
    {
      GameObject* o = own.CreateObject("neck");
      o->SetParent(body->gameObject(), false);
      neck = o->transform();
    }
    // Colliders on the body, each in a cell of its own so that no two touch.
    SpringBoneDesc desc;
    SpringColliderGroupDesc group;
    std::vector<Vector3> cells;
    for (int x = -1; x <= 1; ++x) {
      for (int y = -2; y <= 0; ++y) {
        for (int z = -1; z <= 1; ++z) {
          if (x || y || z) cells.push_back(Vector3{0.2f * x, 0.2f * y, 0.2f * z});
        }
      }
    }
    std::shuffle(cells.begin(), cells.end(), rng);
    for (int k = 0; k < 18; ++k) {
      SpringColliderDesc c;
      c.node = body;
      c.shape = k % 2 ? SpringColliderShape::kCapsule : SpringColliderShape::kSphere;
      c.radius = uniform(0.02f, 0.04f);
      c.offset = cells[static_cast<size_t>(k)] + direction() * 0.01f;
      c.tail = c.offset + direction() * 0.02f;
      group.colliders.push_back(static_cast<int>(desc.colliders.size()));
      desc.colliders.push_back(c);
    }
    desc.colliderGroups.push_back(group);
    SpringJointSettings s;
    s.stiffness = uniform(0, 3);
    s.dragForce = uniform(0, 1);
    s.gravityPower = uniform(0, 3);
    s.hitRadius = uniform(0, 0.02f);
    std::vector<Transform*> nodes{neck};
    for (int i = 0; i < 4; ++i) {
      GameObject* o = own.CreateObject("n");
      o->SetParent(nodes.back()->gameObject(), false);
      o->transform()->SetLocalPosition(direction() * uniform(0.08f, 0.15f));
      nodes.push_back(o->transform());
    }
    SpringChainDesc chain = Chain(nodes, s);
    chain.colliderGroups = {0};
    desc.chains.push_back(chain);
    SpringBones bones;
    bones.Build(desc);
    ASSERT_EQ(bones.JointCount(), 4u);

    // How deep p is in the deepest collider (negative: how far out).
    auto insideBy = [&](Vector3 p, float hit) {
      float worst = -1e9f;
      for (const SpringColliderDesc& c : desc.colliders) {
        const Vector3 a = body->TransformPoint(c.offset);
        Vector3 closest = a;
        if (c.shape == SpringColliderShape::kCapsule) {
          const Vector3 ab = body->TransformPoint(c.tail) - a;
          closest = a + ab * std::clamp(Dot(p - a, ab) / ab.SqrMagnitude(), 0.0f, 1.0f);
        }
        worst = std::max(worst, c.radius + hit - Distance(p, closest));
      }
      return worst;
    };
    for (int i = 0; i < 150; ++i) {
      // The body turns and moves; the neck (the chain's root) wanders about
      // the middle cell, outside every collider.
      body->SetPositionAndRotation(body->position() + direction() * 0.02f,
                                   AngleAxis(uniform(0, 15), direction()) * body->rotation());
      Vector3 at;
      do at = direction() * uniform(0, 0.06f);
      while (insideBy(body->TransformPoint(at), s.hitRadius) > -0.005f);
      neck->SetLocalPosition(at);
      bones.Step(kStep);
      for (size_t j = 0; j < bones.JointCount(); ++j) {
        const float depth = insideBy(bones.Joint(j).tail, s.hitRadius);
        ASSERT_LT(depth, 1e-4f) << "step " << i << ", joint " << j;
        if (depth > -1e-4f) ++pushes;  // touching: it was pushed
      }
    }
  }
  EXPECT_GT(pushes, 500) << "the colliders were hardly ever in the way";
}

// Hostile descriptions: each is skipped or clamped with one log line, and
// the state stays finite and bounded under a moving head.
TEST_F(SpringFixture, HostileSettingsStayFiniteAndBounded) {
  struct Case {
    const char* name;
    std::function<void(SpringBoneDesc&)> edit;
    const char* line;  // the log line's kind; nullptr: nothing logged
    size_t joints;     // joints kept of the 3 + 3 the base has
  };
  const std::vector<Case> cases = {
      {"NaNStiffness", [](SpringBoneDesc& d) { d.chains[0].joints[1].settings.stiffness = kNaN; },
       "joint settings clamped or defaulted (1)", 6},
      {"NegativeStiffness",
       [](SpringBoneDesc& d) { d.chains[0].joints[0].settings.stiffness = -5; },
       "joint settings clamped or defaulted (1)", 6},
      {"DragAboveOne", [](SpringBoneDesc& d) { d.chains[0].joints[0].settings.dragForce = 7; },
       "joint settings clamped or defaulted (1)", 6},
      {"InfiniteGravity",
       [](SpringBoneDesc& d) {
         d.chains[1].joints[2].settings.gravityPower = std::numeric_limits<float>::infinity();
         d.chains[1].joints[1].settings.gravityDir = {kNaN, 0, 0};
       },
       "joint settings clamped or defaulted (2)", 6},
      {"HugeStiffness", [](SpringBoneDesc& d) { d.chains[0].joints[0].settings.stiffness = 3e38f; },
       "joint settings clamped or defaulted (1)", 6},
      {"ZeroLengthBone",
       [](SpringBoneDesc& d) {
         Transform* node = d.chains[0].joints[2].node.get();
         GameObject* same = node->gameObject()->scene()->CreateObject("same");
         same->SetParent(node->gameObject(), false);
         d.chains[0].joints[2].tail = same->transform();
       },
       "joints skipped with a bone of zero length (1)", 5},
      {"NegativeColliderRadius", [](SpringBoneDesc& d) { d.colliders[0].radius = -1; },
       "collider settings clamped or defaulted (1)", 6},
      {"ZeroRadii",
       [](SpringBoneDesc& d) {
         d.colliders[0].radius = 0;
         for (auto& j : d.chains[0].joints) j.settings.hitRadius = 0;
       },
       nullptr, 6},
      {"BoneInTwoChains",
       [](SpringBoneDesc& d) { d.chains[1].joints[0].node = d.chains[0].joints[1].node; },
       "joints listed twice skipped (the first listing kept) (1)", 5},
      {"ColliderGroupOutOfRange",
       [](SpringBoneDesc& d) {
         d.chains[1].colliderGroups = {0, 5, -1};
       },
       "collider group indices out of range skipped (2)", 6},
      {"ColliderOutOfRange", [](SpringBoneDesc& d) { d.colliderGroups[0].colliders.push_back(9); },
       "collider indices out of range skipped (1)", 6},
      {"TailNotBelow",
       [](SpringBoneDesc& d) { d.chains[1].joints[2].tail = d.chains[0].joints[0].node; },
       "joints skipped whose tail is not below them (1)", 5},
      {"CentreMovedBySprings",
       [](SpringBoneDesc& d) { d.chains[1].center = d.chains[0].joints[1].node; },
       "centres the springs move ignored (world space) (1)", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene own;
    Transform* root = own.CreateObject("root")->transform();
    SpringJointSettings s;
    s.hitRadius = 0.01f;
    s.gravityPower = 1;
    SpringBoneDesc desc;
    desc.colliders.push_back({root, SpringColliderShape::kSphere, {0, -0.15f, 0.05f}, {}, 0.05f});
    desc.colliderGroups.push_back({"g", {0}});
    for (int k = 0; k < 2; ++k) {
      std::vector<Transform*> nodes;
      Transform* p = root;
      for (int i = 0; i < 4; ++i) {
        GameObject* o = own.CreateObject(std::string{'j', char('0' + k), char('0' + i)});
        o->SetParent(p->gameObject(), false);
        o->transform()->SetLocalPosition(i ? Vector3{0, -0.1f, 0} : Vector3{0.1f * k, 0, 0});
        nodes.push_back(p = o->transform());
      }
      desc.chains.push_back(Chain(nodes, s, std::string{'c', char('0' + k)}));
      desc.chains.back().colliderGroups = {0};
    }
    c.edit(desc);
    log.Clear();
    springs.Build(desc);
    if (c.line) {
      EXPECT_EQ(log.Count("Spring bones: "), 1u);
      EXPECT_EQ(log.Count(c.line), 1u) << (log.lines().empty() ? "" : log.lines()[0].text);
    } else {
      EXPECT_EQ(log.Count("Spring bones: "), 0u);
    }
    // What a report of the avatar shows: this Build's lines, none before.
    EXPECT_EQ(springs.BuildNotes(), log.infos());
    EXPECT_EQ(springs.JointCount(), c.joints);
    for (int i = 0; i < 200; ++i) {
      root->SetPositionAndRotation({0.2f * std::sin(0.3f * i), 0, 0},
                                   FromEuler(0, 13.0f * i, 7.0f * i));
      springs.Step(kStep);
    }
    ExpectFiniteAndBounded();
    springs.Clear();
  }
}

TEST_F(SpringFixture, AChainOfTenThousandJointsIsCutAtTheLimit) {
  SpringChainDesc chain;
  std::vector<Transform*> nodes = Nodes(head, 10001, {0, -0.01f, 0}, "j");
  chain = Chain(nodes, {});
  springs.Build({{}, {}, {chain}});
  EXPECT_EQ(springs.JointCount(), SpringBoneLimits{}.maxJoints);
  EXPECT_EQ(log.Count("joints skipped past the limit of 4096 (5904)"), 1u);
  // The tree reading stops at its own limit, without recursion.
  SpringChainDesc tree;
  EXPECT_FALSE(AppendJointTree(tree, nodes[0], {}, 5000));
  EXPECT_EQ(tree.joints.size(), 5000u);
  Run(20, [&](int i) { head->SetLocalRotation(FromEuler(0, 5.0f * i, 0)); });
  ExpectFiniteAndBounded();
}

// What hangs from an excluded node (a humanoid bone) moves; the excluded
// node and everything it hangs from never do.
TEST_F(SpringFixture, ExcludedNodesAndWhatTheyHangFromNeverMove) {
  const std::vector<Transform*> nodes = Nodes(head, 5, {0, -0.1f, 0}, "n");
  // n0 - n1 - n2 (excluded) - n3 - n4
  SpringJointSettings s;
  s.gravityPower = 2;
  SpringChainDesc chain;
  ASSERT_TRUE(AppendJointTree(chain, nodes[0], s, 100));
  springs.Build({{}, {}, {chain}}, {nodes[2]});
  ASSERT_EQ(springs.JointCount(), 2u);  // n3 and n4
  EXPECT_EQ(springs.Joint(0).node, nodes[3]);
  EXPECT_EQ(log.Count("joints skipped on humanoid bones or above one (3): 'n0', 'n1', 'n2'"), 1u);
  Run(50, [&](int i) { head->SetLocalRotation(FromEuler(30.0f * i, 0, 0)); });
  for (int i : {0, 1, 2})
    EXPECT_EQ(nodes[static_cast<size_t>(i)]->localRotation(), Quaternion::Identity());
  EXPECT_GT(LargestTurn(), 1);
}

TEST_F(SpringFixture, DestroyedNodesAreLeftAlone) {
  const std::vector<Transform*> nodes = Nodes(head, 4, {0, -0.1f, 0}, "n");
  springs.Build({{}, {}, {Chain(nodes, {})}});
  scene.Destroy(nodes[1]->gameObject());
  scene.FlushDestroyed();
  Run(5);
  ASSERT_EQ(springs.Joint(0).node, nodes[0]);
  EXPECT_EQ(springs.Joint(1).node, nullptr);
  EXPECT_TRUE(IsFinite(nodes[0]->rotation()));
}

}  // namespace
}  // namespace velto
