/*
 * Checks node constraints by posing a small scene and comparing the destinations' rotations with
 * ones worked out by hand. The order of calls matters: nodes are placed in their rest pose, Build
 * takes the constraints, the source is moved, and Evaluate then writes the destinations. Rotation
 * and roll are measured from the rest pose, whereas aim depends on where the nodes are in the
 * world. The last tests look at what Build turns away and at the log line it leaves, captured by
 * the fixture.
 */
#include "platform/anim/node_constraints.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/base/log.h"

namespace velto {
namespace {

// Compares by the angle between the two rotations, so rounding in the Euler and Slerp steps is
// tolerated up to the given degrees.
void ExpectSameRotation(Quaternion a, Quaternion b, float degrees = 0.05f) {
  EXPECT_LE(Angle(a, b), degrees) << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w
                                  << ") vs (" << b.x << ", " << b.y << ", " << b.z << ", " << b.w
                                  << ")";
}

// The members are public because the case lambdas further down reach them through a
// ConstraintFixture reference, which protected access would not allow even inside a derived test.
class ConstraintFixture : public ::testing::Test {
 public:
  Scene scene;
  Transform* root = scene.CreateObject("root")->transform();
  NodeConstraints constraints;
  CapturedLog log;

  // Position and rest rotation are local to the parent, which is root when none is given. Names
  // may repeat, as the loops below create the same ones again.
  Transform* Node(const std::string& name, Transform* parent = nullptr, Vector3 at = {},
                  Quaternion rest = Quaternion::Identity()) {
    GameObject* o = scene.CreateObject(name);
    o->SetParent((parent ? parent : root)->gameObject(), false);
    o->transform()->SetLocalPosition(at);
    o->transform()->SetLocalRotation(rest);
    return o->transform();
  }
  // Static, so that the case lambdas can call it without capturing the test.
  static NodeConstraintDesc Make(NodeConstraintKind kind, Transform* dst, Transform* src,
                                 float weight = 1, Vector3 axis = {1, 0, 0}) {
    NodeConstraintDesc d;
    d.kind = kind;
    d.destination = dst;
    d.source = src;
    d.axis = axis;
    d.weight = weight;
    return d;
  }
};

TEST_F(ConstraintFixture, RotationCopiesTheSourcesTurnInLocalAxesByItsWeight) {
  const Quaternion turn = FromEuler(25, -40, 15);
  for (const float w : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(w);
    // New nodes on each pass, so Build sees them at rest. The two rests differ, so copying the
    // source's absolute rotation would fail.
    Transform* src = Node("src", nullptr, {}, FromEuler(10, 20, 0));
    Transform* dst = Node("dst", nullptr, {1, 0, 0}, FromEuler(0, 0, 30));
    constraints.Build({Make(NodeConstraintKind::kRotation, dst, src, w)});
    // Multiplied on the right, the turn happens in the source's own axes, after its rest rotation.
    // The destination is expected to have it in the same place, after its own rest.
    src->SetLocalRotation(src->localRotation() * turn);
    constraints.Evaluate();
    ExpectSameRotation(dst->localRotation(),
                       FromEuler(0, 0, 30) * Slerp(Quaternion::Identity(), turn, w));
  }
}

// The source twists 40 degrees about its x axis and swings 30 about its y:
// the destination takes the twist alone, about its own roll axis, which at
// rest lies along the source's x.
TEST_F(ConstraintFixture, RollTakesOnlyTheTwistAboutTheRollAxis) {
  struct Case {
    const char* name;
    Quaternion destinationRest;
    Vector3 rollAxis;  // destination's local space
    float weight;
    Vector3 sourceX;  // the source's x axis in the destination's rest axes
  };
  // The right-hand factor applies first: twist, then swing. The swing axis is perpendicular to x,
  // so the twist about x is exactly 40 degrees.
  const Quaternion turn = AngleAxis(30, {0, 1, 0}) * AngleAxis(40, {1, 0, 0});
  // TurnedDestination rests with its local z on the source's x, so the 40 degrees appear about z.
  // OtherSign shows that the axis gives a line, not a direction: -40 about -x is the same rotation
  // as 40 about x. Half expects 20 degrees.
  for (const Case& c : {Case{"SameAxes", Quaternion::Identity(), {1, 0, 0}, 1, {1, 0, 0}},
                        Case{"Half", Quaternion::Identity(), {1, 0, 0}, 0.5f, {1, 0, 0}},
                        Case{"TurnedDestination", FromEuler(0, 90, 0), {0, 0, 1}, 1, {0, 0, 1}},
                        Case{"OtherSign", Quaternion::Identity(), {-1, 0, 0}, 1, {1, 0, 0}}}) {
    SCOPED_TRACE(c.name);
    Transform* src = Node("src");
    Transform* dst = Node("dst", nullptr, {0, 1, 0}, c.destinationRest);
    constraints.Build({Make(NodeConstraintKind::kRoll, dst, src, c.weight, c.rollAxis)});
    src->SetLocalRotation(turn);
    constraints.Evaluate();
    ExpectSameRotation(dst->localRotation(),
                       c.destinationRest * AngleAxis(40 * c.weight, c.sourceX));
  }
}

TEST_F(ConstraintFixture, AimTurnsTheAxisTowardTheSourceByItsWeight) {
  struct Case {
    Vector3 axis;
    float weight;
  };
  for (const Case& c : {Case{{1, 0, 0}, 1}, Case{{1, 0, 0}, 0.5f}, Case{{0, 0, -1}, 1}}) {
    SCOPED_TRACE(c.weight);
    // The parent is turned and off the origin, so an aim worked out in local space without
    // accounting for it would miss.
    Transform* arm = Node("arm", nullptr, {0.5f, 1, 0}, FromEuler(0, 30, 0));
    Transform* dst = Node("sleeve", arm, {0.2f, 0, 0});
    Transform* src = Node("elbow", nullptr, {0, 2, 1});
    constraints.Build({Make(NodeConstraintKind::kAim, dst, src, c.weight, c.axis)});
    // Taken before Evaluate, while the destination is still at rest. The source never moves here;
    // aiming at it is enough to turn the node.
    const Vector3 restAxis = dst->rotation() * c.axis;
    const Vector3 toSource = src->position() - dst->position();
    constraints.Evaluate();
    const Vector3 axis = dst->rotation() * c.axis;
    // The two angles add up to the whole starting angle, which puts the axis on the shortest arc
    // to the source. At weight 0.5 it stops halfway, at 1 it points at the source.
    EXPECT_NEAR(Angle(axis, toSource), (1 - c.weight) * Angle(restAxis, toSource), 0.05f);
    EXPECT_NEAR(Angle(axis, restAxis), c.weight * Angle(restAxis, toSource), 0.05f);
  }
}

// Listed the wrong way round, the constraints still resolve in one pass:
// each runs after those whose nodes it reads.
TEST_F(ConstraintFixture, ConstraintsRunAfterThoseTheyRead) {
  Transform* a = Node("a");
  Transform* b = Node("b");
  Transform* c = Node("c");
  Transform* shoulder = Node("shoulder");
  Transform* arm = Node("arm", shoulder);
  // Set off from the arm, so that turning the arm moves the hand: a 90 degree turn about z carries
  // (0, -1, 0) to (1, 0, 0).
  Transform* hand = Node("hand", arm, {0, -1, 0});
  Transform* aim = Node("aim", nullptr, {2, 0, 0});
  // The order needed is b, c, arm, aim. The last link is indirect: no constraint drives the hand,
  // but its parent is driven, so the aim must wait for the arm.
  constraints.Build({Make(NodeConstraintKind::kAim, aim, hand, 1, {0, 1, 0}),
                     Make(NodeConstraintKind::kRotation, c, b),
                     Make(NodeConstraintKind::kRotation, arm, c),
                     Make(NodeConstraintKind::kRotation, b, a)});
  ASSERT_EQ(constraints.size(), 4u);
  // Destination indexes the order of running, not the order listed.
  EXPECT_EQ(constraints.Destination(0), b);
  EXPECT_EQ(constraints.Destination(3), aim);
  const Quaternion turn = FromEuler(0, 0, 90);
  a->SetLocalRotation(turn);
  constraints.Evaluate();
  ExpectSameRotation(c->localRotation(), turn);
  ExpectSameRotation(arm->localRotation(), turn);
  // The hand swung with the arm, and the aim saw where it went.
  EXPECT_LT(Angle(aim->rotation() * Vector3{0, 1, 0}, hand->position() - aim->position()), 0.05f);
}

TEST_F(ConstraintFixture, CircularDependenciesAreRefused) {
  Transform* a = Node("a");
  Transform* b = Node("b");
  Transform* c = Node("c");
  Transform* e = Node("e");
  Transform* upper = Node("upper");
  Transform* lower = Node("lower", upper, {1, 0, 0});
  // b and c read each other, and upper aims at its own child. Only e, which reads the free node a,
  // can be ordered.
  constraints.Build({Make(NodeConstraintKind::kRotation, b, c),
                     Make(NodeConstraintKind::kRoll, c, b),
                     Make(NodeConstraintKind::kRotation, e, a),
                     // Its turn moves its own source.
                     Make(NodeConstraintKind::kAim, upper, lower)});
  EXPECT_EQ(log.Count("Node constraints: refused for a circular dependency, the avatar runs "
                      "without them (3): 'b', 'c', 'upper'"),
            1u)
      << (log.lines().empty() ? "" : log.lines()[0].text);
  // A loop costs only the constraints in it; the unrelated one still runs.
  ASSERT_EQ(constraints.size(), 1u);
  a->SetLocalRotation(FromEuler(0, 45, 0));
  constraints.Evaluate();
  ExpectSameRotation(e->localRotation(), FromEuler(0, 45, 0));
  // Refused destinations are never written, hence the exact comparison with their rest.
  EXPECT_EQ(b->localRotation(), Quaternion::Identity());
  EXPECT_EQ(upper->localRotation(), Quaternion::Identity());
}

TEST_F(ConstraintFixture, WhatCannotRunIsSkippedWithOneLine) {
  struct Case {
    const char* name;
    // Takes the fixture because the nodes must be made in the running test's scene, when the
    // case's turn comes.
    std::function<NodeConstraintDesc(ConstraintFixture&)> make;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"NoSource",
       [](auto& f) { return Make(NodeConstraintKind::kRotation, f.Node("d"), nullptr); },
       "skipped without a destination or a source (1)"},
      {"OwnSource",
       [](auto& f) {
         Transform* d = f.Node("d");
         return Make(NodeConstraintKind::kRotation, d, d);
       },
       "skipped whose source is their destination (1)"},
      {"NoAxis",
       [](auto& f) { return Make(NodeConstraintKind::kRoll, f.Node("d"), f.Node("s"), 1, {}); },
       "skipped without an axis (1)"},
      {"NaNAxis",
       [](auto& f) {
         // A NaN axis is turned away with the same line as an empty one.
         return Make(NodeConstraintKind::kAim, f.Node("d"), f.Node("s"), 1,
                     {std::numeric_limits<float>::quiet_NaN(), 0, 0});
       },
       "skipped without an axis (1)"},
      {"AboveAHumanoidBone",
       [](auto& f) { return Make(NodeConstraintKind::kRotation, f.root, f.Node("s")); },
       "skipped on humanoid bones or above one (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Hangs under root, which makes root a node above a humanoid bone for the last case.
    Transform* bone = Node("bone");
    const NodeConstraintDesc desc = c.make(*this);
    // Cleared just before Build, so the counts below cover this Build alone.
    log.Clear();
    constraints.Build({desc}, {bone});
    EXPECT_EQ(constraints.size(), 0u);
    // One line in total, so a constraint is not reported under a second reason as well.
    EXPECT_EQ(log.Count("Node constraints: "), 1u);
    EXPECT_EQ(log.Count(c.line), 1u);
    // What a report of the avatar shows: this Build's line, none before.
    EXPECT_EQ(constraints.BuildNotes(), log.infos());
  }
  // A second constraint on the same node: the first is kept.
  Transform* d = Node("d");
  Transform* s = Node("s");
  log.Clear();
  // Both are valid taken singly; only the shared destination makes the second one drop out.
  constraints.Build({Make(NodeConstraintKind::kRotation, d, s, 0.5f),
                     Make(NodeConstraintKind::kRotation, d, root)});
  EXPECT_EQ(constraints.size(), 1u);
  EXPECT_EQ(log.Count("skipped on a node already constrained (the first kept) (1): 'd'"), 1u);
}

}  // namespace
}  // namespace velto
