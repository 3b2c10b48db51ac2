/*
 * Checks how transforms in a parent and child hierarchy turn local values into world values and
 * back. Tests build a small scene, set local or world values, and compare the results with
 * hand-worked numbers, reading the same point through accessors, point conversion and matrices.
 * Others change an ancestor after a world value was read, move objects between parents, or pass
 * degenerate rotations and scales. The last one builds a very long chain and destroys it, which
 * needs a flush before the object count is read.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "math/matrix.h"
#include "math/quaternion.h"
#include "platform/scene/scene.h"

namespace velto {
namespace {

// The checks are non-fatal, so a failure reports all wrong components at once. A NaN component
// fails too, as it is within no tolerance.
void ExpectNear(Vector3 a, Vector3 b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol) << "x";
  EXPECT_NEAR(a.y, b.y, tol) << "y";
  EXPECT_NEAR(a.z, b.z, tol) << "z";
}

// Same rotation: both map the axes to the same vectors.
void ExpectSameRotation(Quaternion a, Quaternion b) {
  // Two axes are enough, because a rotation fixes the third. Comparing mapped vectors rather than
  // components also accepts q and -q, which are the same rotation.
  ExpectNear(a * Vector3::Right(), b * Vector3::Right());
  ExpectNear(a * Vector3::Up(), b * Vector3::Up());
}

// In this left-handed system the turn takes +z to +x and +x to -z; most expected values below
// follow from that.
const Quaternion kYaw90 = AngleAxis(90, Vector3::Up());

// The parent and local fields are inputs; the last three are the expected world results. Empty
// braces in the table mean a zero vector or the identity rotation.
struct CompositionCase {
  const char* name;
  Vector3 parentPosition;
  Quaternion parentRotation;
  Vector3 parentScale;
  Vector3 localPosition;
  Quaternion localRotation;
  Vector3 localScale;
  Vector3 worldPosition;
  Quaternion worldRotation;
  Vector3 lossyScale;
};

// The order is scale, rotate, move. In "all three", local (1, 0, 0) is doubled to (2, 0, 0),
// turned to (0, 0, -2) and moved by (1, 2, 3) to (1, 2, 1). In "scale before rotation", the z
// scale of 3 acts on (0, 0, 1) first and the turn then gives (3, 0, 0).
TEST(Transform, ComposesWithParent) {
  // Left-handed: turning +x by 90 degrees about +y gives -z.
  const CompositionCase cases[] = {
      {"moved", {1, 2, 3}, {}, {1, 1, 1}, {1, 1, 1}, {}, {1, 1, 1}, {2, 3, 4}, {}, {1, 1, 1}},
      {"rotated",
       {},
       kYaw90,
       {1, 1, 1},
       {1, 0, 0},
       kYaw90,
       {1, 1, 1},
       {0, 0, -1},
       FromEuler(0, 180, 0),
       {1, 1, 1}},
      {"scaled", {}, {}, {2, 3, 4}, {1, 1, 1}, {}, {0.5f, 1, 2}, {2, 3, 4}, {}, {1, 3, 8}},
      {"all three",
       {1, 2, 3},
       kYaw90,
       {2, 2, 2},
       {1, 0, 0},
       {},
       {1, 1, 1},
       {1, 2, 1},
       kYaw90,
       {2, 2, 2}},
      {"scale before rotation",
       {},
       kYaw90,
       {1, 1, 3},
       {0, 0, 1},
       {},
       {1, 1, 1},
       {3, 0, 0},
       kYaw90,
       {1, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    GameObject* parent = scene.CreateObject("parent");
    GameObject* child = scene.CreateObject("child");
    // Linked before any values are set, so the child has to pick up the parent's later changes.
    child->SetParent(parent, false);
    parent->transform()->SetLocalPosition(c.parentPosition);
    parent->transform()->SetLocalRotation(c.parentRotation);
    parent->transform()->SetLocalScale(c.parentScale);
    Transform* t = child->transform();
    t->SetLocalPosition(c.localPosition);
    t->SetLocalRotation(c.localRotation);
    t->SetLocalScale(c.localScale);

    ExpectNear(t->position(), c.worldPosition);
    ExpectSameRotation(t->rotation(), c.worldRotation);
    // Scales multiply per axis: in "scaled", 2 * 0.5, 3 * 1 and 4 * 2 give (1, 3, 8).
    ExpectNear(t->lossyScale(), c.lossyScale);
    ExpectNear(parent->transform()->TransformPoint(c.localPosition), c.worldPosition);
    // The child's own origin through its matrix must equal its world position.
    ExpectNear(t->localToWorldMatrix().MultiplyPoint({}), c.worldPosition);
    ExpectNear(parent->transform()->InverseTransformPoint(c.worldPosition), c.localPosition);

    // Writing the world values back through the parent gives the same local ones.
    t->SetPosition(c.worldPosition);
    t->SetRotation(c.worldRotation);
    ExpectNear(t->localPosition(), c.localPosition);
    ExpectSameRotation(t->localRotation(), c.localRotation);
  }
}

TEST(Transform, ChildFollowsLaterChangesAboveIt) {
  Scene scene;
  GameObject* a = scene.CreateObject("a");
  GameObject* b = scene.CreateObject("b");
  GameObject* c = scene.CreateObject("c");
  b->SetParent(a, false);
  c->SetParent(b, false);
  b->transform()->SetLocalPosition({1, 0, 0});
  c->transform()->SetLocalPosition({1, 0, 0});
  ExpectNear(c->transform()->position(), {2, 0, 0});  // cached now

  a->transform()->SetLocalRotation(kYaw90);
  // The turn about a moves b to (0, 0, -1) and c to (0, 0, -2), so the value read above must not
  // be reused.
  ExpectNear(c->transform()->position(), {0, 0, -2});
  b->transform()->SetLocalRotation(kYaw90);
  // b now faces 180 degrees in world space, so c's local (1, 0, 0) becomes (-1, 0, 0), added to
  // b's (0, 0, -1).
  ExpectNear(c->transform()->position(), {-1, 0, -1});
  ExpectSameRotation(c->transform()->rotation(), FromEuler(0, 180, 0));
  a->transform()->SetPosition({0, 5, 0});
  ExpectNear(c->transform()->position(), {-1, 5, -1});
  ExpectNear(c->transform()->forward(), {0, 0, -1});
  ExpectNear(c->transform()->right(), {-1, 0, 0});
  ExpectNear(c->transform()->up(), {0, 1, 0});
}

TEST(Transform, SetParentKeepsWorldOrLocal) {
  for (bool keepWorld : {true, false}) {
    SCOPED_TRACE(keepWorld ? "keepWorld" : "keepLocal");
    Scene scene;
    GameObject* parent = scene.CreateObject("parent");
    parent->transform()->SetPosition({1, 2, 3});
    parent->transform()->SetRotation(kYaw90);
    parent->transform()->SetLocalScale({2, 2, 2});
    GameObject* obj = scene.CreateObject("obj");
    obj->transform()->SetPosition({4, 0, 0});
    obj->transform()->SetRotation(FromEuler(30, 0, 0));
    obj->transform()->SetLocalScale({1, 2, 4});

    obj->SetParent(parent, keepWorld);
    EXPECT_EQ(obj->parent(), parent);
    // The size test comes first so that the index is used only when an element exists.
    EXPECT_TRUE(scene.roots().size() == 1 && scene.roots()[0] == parent);
    if (keepWorld) {
      ExpectNear(obj->transform()->position(), {4, 0, 0});
      ExpectSameRotation(obj->transform()->rotation(), FromEuler(30, 0, 0));
      ExpectNear(obj->transform()->lossyScale(), {1, 2, 4});
      // The local scale absorbs the parent's factor of 2. This works out exactly because the
      // parent scales uniformly; uneven scale under a rotation could need a shear, which three
      // scale factors cannot hold.
      ExpectNear(obj->transform()->localScale(), {0.5f, 1, 2});
    } else {
      // Compared exactly, since keeping local values means not recomputing them.
      EXPECT_EQ(obj->transform()->localPosition(), Vector3(4, 0, 0));
      // Local (4, 0, 0) is doubled, turned to (0, 0, -8) and moved by (1, 2, 3), giving (1, 2,
      // -5).
      ExpectNear(obj->transform()->position(), {1, 2, -5});
      ExpectNear(obj->transform()->lossyScale(), {2, 4, 8});
    }

    // Back to the top level.
    Vector3 world = obj->transform()->position();
    obj->SetParent(nullptr, true);
    ExpectNear(obj->transform()->position(), world);
    // An object without a parent is listed among the roots again, next to its former parent.
    EXPECT_EQ(scene.roots().size(), 2u);
  }
}

TEST(Transform, RotateAroundTurnsPositionAndRotation) {
  Scene scene;
  Transform* t = scene.CreateObject("cam")->transform();
  t->SetPosition({0, 1, -2});
  t->RotateAround({0, 1, 0}, Vector3::Up(), 90);
  // The offset from the pivot, (0, 0, -2), turns to (-2, 0, 0) and is added back to (0, 1, 0).
  ExpectNear(t->position(), {-2, 1, 0});
  ExpectSameRotation(t->rotation(), kYaw90);
  ExpectNear(t->forward(), {1, 0, 0});  // still faces the pivot

  // Under a moved parent the pivot is still in world space.
  GameObject* parent = scene.CreateObject("rig");
  parent->transform()->SetPosition({10, 0, 0});
  GameObject* child = scene.CreateObject("child");
  child->SetParent(parent, false);
  // The child starts at the rig's (10, 0, 0), an offset of (0, 0, -1) from the pivot; half a turn
  // flips it to (0, 0, 1), so it ends at z = 2.
  child->transform()->RotateAround({10, 0, 1}, Vector3::Up(), 180);
  ExpectNear(child->transform()->position(), {10, 0, 2});

  // A zero axis turns nothing (and leaves no scaled quaternion behind).
  Quaternion before = t->rotation();
  t->RotateAround({}, Vector3::Zero(), 45);
  EXPECT_EQ(t->rotation(), before);
}

TEST(Transform, BadRotationsAreRepairedUnitOnesKeptExactly) {
  Scene scene;
  Transform* t = scene.CreateObject("o")->transform();
  Quaternion unit = FromEuler(12.5f, 33, -7);
  t->SetLocalRotation(unit);
  // Exact equality matters: normalising a quaternion that is already unit length could still
  // change its last bits.
  EXPECT_EQ(t->localRotation(), unit);
  // A zero quaternion has no direction to normalise, so it becomes the identity, as does one
  // holding NaN.
  t->SetLocalRotation({0, 0, 0, 0});
  EXPECT_EQ(t->localRotation(), Quaternion::Identity());
  t->SetLocalRotation({0, 0, 0, NAN});
  EXPECT_EQ(t->localRotation(), Quaternion::Identity());
  // Length 2 is divided out, which keeps the direction and thus the rotation.
  t->SetLocalRotation({0, 2, 0, 0});
  EXPECT_EQ(t->localRotation(), Quaternion(0, 1, 0, 0));
}

TEST(Transform, ZeroScaleAxisMapsToZeroNotInfinity) {
  Scene scene;
  GameObject* parent = scene.CreateObject("flat");
  parent->transform()->SetLocalScale({1, 0, 1});
  GameObject* child = scene.CreateObject("c");
  child->SetParent(parent, false);
  // Undoing the parent's y scale would divide 5 by 0. The local value must stay finite, and the
  // inverse below gives 0 on that axis while x and z pass through.
  child->transform()->SetPosition({1, 5, 1});
  EXPECT_TRUE(IsFinite(child->transform()->localPosition()));
  ExpectNear(parent->transform()->InverseTransformPoint({1, 5, 1}), {1, 0, 1});
}

TEST(Transform, MatrixMatchesTransformPoint) {
  Scene scene;
  GameObject* parent = scene.CreateObject("p");
  parent->transform()->SetPositionAndRotation({1, -2, 3}, FromEuler(10, 20, 30));
  parent->transform()->SetLocalScale({1.5f, 1.5f, 1.5f});
  GameObject* child = scene.CreateObject("c");
  child->SetParent(parent, false);
  child->transform()->SetLocalPosition({0.3f, 0.2f, -0.1f});
  child->transform()->SetLocalRotation(FromEuler(-40, 5, 60));
  Matrix4x4 m = child->transform()->localToWorldMatrix();
  // The parent's matrix stands on the left so that the child's local step is applied first. The
  // child's scale was not set, which is why One fits here.
  Matrix4x4 composed = parent->transform()->localToWorldMatrix() *
                       Matrix4x4::TRS({0.3f, 0.2f, -0.1f}, FromEuler(-40, 5, 60), Vector3::One());
  for (Vector3 p : {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(-2, 3, 0.5f)}) {
    // The tolerance is looser than the default because rounding adds up over the chained rotations
    // and products.
    ExpectNear(m.MultiplyPoint(p), child->transform()->TransformPoint(p), 1e-4f);
    ExpectNear(composed.MultiplyPoint(p), child->transform()->TransformPoint(p), 1e-4f);
  }
  EXPECT_FLOAT_EQ(m(3, 3), 1.0f);
  // Row 0 of column 3 is stored at 3 * 4 + 0 = 12, which holds the x translation.
  EXPECT_FLOAT_EQ(m.m[12], m(0, 3));  // column-major
}

TEST(Transform, VeryDeepHierarchyNeedsNoRecursion) {
  // Deep enough that a recursive update or destroy would overflow the stack.
  constexpr int kDepth = 100000;
  Scene scene;
  GameObject* leaf = scene.CreateObject("leaf");
  GameObject* top = leaf;
  for (int i = 0; i < kDepth; ++i) {
    GameObject* p = scene.CreateObject("n");
    // The chain grows upward: a new object becomes the parent of the current top, and the old top
    // gets a local step of 1 in y.
    top->SetParent(p, false);
    top->transform()->SetLocalPosition({0, 1, 0});
    top = p;
  }
  top->transform()->SetPosition({5, 0, 0});
  // The move of the top must reach the leaf through 100000 steps of 1. Floats near that height are
  // about 0.008 apart, hence the wide tolerance.
  ExpectNear(leaf->transform()->position(), {5, static_cast<float>(kDepth), 0}, 1e-1f);
  scene.Destroy(top);
  // Destroying the top takes its whole subtree along; the count is checked after this flush.
  scene.FlushDestroyed();
  EXPECT_EQ(scene.ObjectCount(), 0u);
}

}  // namespace
}  // namespace velto
