/*
 * Poses small bone chains with override, two-bone IK and multi-rotation constraints and checks
 * where the bones end up. A test adds layers and constraints under an avatar, calls Build() to
 * capture the base pose and collect the constraints, then evaluates. Each evaluation starts from
 * that base and runs the active layers in list order, so a later layer sees what earlier ones did.
 * Weights, targets and layer switches can change between evaluations, but a new constraint needs
 * another Build(). The last tests let Runtime::Frame do the evaluating, to pin down its place in
 * the fixed step.
 */
#include "platform/anim/rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/anim/humanoid.h"
#include "platform/scene/runtime.h"

namespace velto {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The tolerance applies to each axis separately, not to the distance between the points.
void ExpectNear(Vector3 a, Vector3 b, float tol = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}
// Same rotation (either sign).
void ExpectSameRotation(Quaternion a, Quaternion b, float degrees = 0.05f) {
  EXPECT_LE(Angle(a, b), degrees) << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w
                                  << ") vs (" << b.x << ", " << b.y << ", " << b.z << ", " << b.w
                                  << ")";
}
// World values include every parent, so a bad value higher in the chain shows up here too.
bool Finite(const Transform* t) {
  return IsFinite(t->position()) && IsFinite(t->rotation()) && IsFinite(t->localRotation());
}

// An avatar root with a rig builder, an arm chain along +x (shoulder at the
// origin, elbow at 1, hand at 2) and helpers to add layers.
class RigFixture : public ::testing::Test {
 protected:
  // Members are initialized in this order, and each line uses the ones above it. The scene must
  // stay first: it creates the objects that the raw pointers below refer to.
  Scene scene;
  GameObject* avatar = scene.CreateObject("avatar");
  RigBuilder* builder = avatar->AddComponent<RigBuilder>();
  Transform* upper = Child(avatar, "upper", {0, 0, 0});
  Transform* lower = Child(upper->gameObject(), "lower", {1, 0, 0});
  Transform* hand = Child(lower->gameObject(), "hand", {1, 0, 0});

  Transform* Child(GameObject* parent, const char* name, Vector3 local) {
    GameObject* o = scene.CreateObject(name);
    o->SetParent(parent, false);
    o->transform()->SetLocalPosition(local);
    return o->transform();
  }
  // Appends to the end of the builder's list, so the order of AddLayer calls is the evaluation
  // order until a test changes the list.
  Rig* AddLayer(const char* name) {
    GameObject* o = scene.CreateObject(name);
    o->SetParent(avatar, false);
    Rig* rig = o->AddComponent<Rig>();
    builder->layers.push_back({rig, true});
    return rig;
  }
  template <class T>
  T* AddConstraint(Rig* rig, const char* name) {
    // Each constraint gets its own object below the rig, which is where Build() finds it.
    GameObject* o = scene.CreateObject(name);
    o->SetParent(rig->gameObject(), false);
    return o->AddComponent<T>();
  }
  // Returns the constraint so that tests can change its weights, space or rotation after Build().
  OverrideTransform* AddOverride(Rig* rig, Transform* bone, Vector3 euler,
                                 OverrideSpace space = OverrideSpace::kLocal) {
    auto* c = AddConstraint<OverrideTransform>(rig, "override");
    c->constrainedObject = bone;
    c->rotation = euler;
    c->space = space;
    return c;
  }
  // Binds the fixture's whole arm. Target and hint are children of the constraint's object but are
  // placed in world space, which equals avatar space here because the avatar is never moved.
  TwoBoneIK* AddIK(Rig* rig, Vector3 targetAt, Vector3 hintAt) {
    auto* ik = AddConstraint<TwoBoneIK>(rig, "ik");
    ik->root = upper;
    ik->mid = lower;
    ik->tip = hand;
    ik->target = Child(ik->gameObject(), "target", {});
    ik->hint = Child(ik->gameObject(), "hint", {});
    ik->target->SetPosition(targetAt);
    ik->hint->SetPosition(hintAt);
    return ik;
  }
  void Evaluate() { EvaluateRigs(scene, 0.02f); }
};

// ---- override-transform ----

TEST_F(RigFixture, OverrideLocalSpaceReplacesTheLocalRotation) {
  // Turning the parent makes the local and world results differ, so a mix-up of the two spaces
  // would fail.
  upper->SetLocalRotation(FromEuler(0, 90, 0));
  Rig* rig = AddLayer("layer");
  auto* c = AddOverride(rig, lower, {0, 0, 30});
  builder->Build();
  Evaluate();
  ExpectSameRotation(lower->localRotation(), FromEuler(0, 0, 30));
  ExpectSameRotation(lower->rotation(), FromEuler(0, 90, 0) * FromEuler(0, 0, 30));
  EXPECT_EQ(c->rotation, Vector3(0, 0, 30));  // read back as written
}

TEST_F(RigFixture, OverrideWorldSpaceReplacesTheWorldRotation) {
  upper->SetLocalRotation(FromEuler(0, 90, 0));
  Rig* rig = AddLayer("layer");
  // The same angles as in the local test, but the parent's 90 degree turn must not show in the
  // result.
  AddOverride(rig, lower, {0, 0, 30}, OverrideSpace::kWorld);
  builder->Build();
  Evaluate();
  ExpectSameRotation(lower->rotation(), FromEuler(0, 0, 30));
}

TEST_F(RigFixture, OverrideWeightsBlendFromTheBasePose) {
  Rig* rig = AddLayer("layer");
  auto* c = AddOverride(rig, lower, {0, 0, 80});
  builder->Build();
  struct Case {
    float rotationWeight, constraintWeight, rigWeight, expectedZ;
  };
  // The three weights multiply: 80 * 1 * 1 * 0.25 gives 20. A weight of NaN counts as 0, and 3 is
  // limited to 1.
  for (Case k : {Case{1, 1, 1, 80}, Case{0.5f, 1, 1, 40}, Case{1, 0.5f, 1, 40},
                 Case{1, 1, 0.25f, 20}, Case{0, 1, 1, 0}, Case{1, kNaN, 1, 0}, Case{3, 1, 1, 80}}) {
    c->rotationWeight = k.rotationWeight;
    c->weight = k.constraintWeight;
    rig->weight = k.rigWeight;
    Evaluate();
    ExpectSameRotation(lower->localRotation(), FromEuler(0, 0, k.expectedZ));
  }
}

TEST_F(RigFixture, OverridePositionOnlyWithPositionWeight) {
  Rig* rig = AddLayer("layer");
  auto* c = AddOverride(rig, lower, {0, 0, 0});
  c->position = {5, 5, 5};
  builder->Build();
  Evaluate();
  // The position is ignored until positionWeight is raised, so the bone keeps its base offset.
  EXPECT_EQ(lower->localPosition(), Vector3(1, 0, 0));
  c->positionWeight = 1;
  Evaluate();
  EXPECT_EQ(lower->localPosition(), Vector3(5, 5, 5));
  // Space and position are read at each evaluation, so no new Build() is needed.
  c->space = OverrideSpace::kWorld;
  c->position = {0, 3, 0};
  Evaluate();
  ExpectNear(lower->position(), {0, 3, 0});
}

// Every evaluation starts again from the base pose: an additive (pivot)
// override evaluated many times gives what one evaluation gives, and
// switching a constraint off lets the bone return.
TEST_F(RigFixture, EvaluationsDoNotAccumulate) {
  Rig* rig = AddLayer("layer");
  auto* c = AddOverride(rig, lower, {0, 10, 0}, OverrideSpace::kPivot);
  builder->Build();
  // Adding up would give 50 degrees after five rounds instead of 10.
  for (int i = 0; i < 5; ++i) Evaluate();
  ExpectSameRotation(lower->localRotation(), FromEuler(0, 10, 0));
  c->weight = 0;
  Evaluate();
  EXPECT_EQ(lower->localRotation(), Quaternion::Identity());
}

TEST_F(RigFixture, EmptyOrDestroyedConstrainedObjectHasNoEffect) {
  Rig* rig = AddLayer("layer");
  auto* empty = AddOverride(rig, nullptr, {0, 0, 45});
  auto* ik = AddIK(rig, {0, 1, 0}, {0, 0, 1});
  // One missing bone disables the whole IK constraint, so the remaining upper and hand bones must
  // not be turned either.
  ik->mid = nullptr;
  auto* multi = AddConstraint<MultiRotation>(rig, "multi");
  multi->sources.push_back({upper, 1});  // no constrained object
  auto* doomed = AddOverride(rig, hand, {0, 0, 45});
  builder->Build();
  // Moves the bone off its base after Build(), so finding identity below proves that the
  // evaluation restored it.
  upper->SetLocalRotation(FromEuler(0, 0, 10));
  // The hand is destroyed after Build() captured it, so the evaluation meets a bone that is gone.
  // The reference to it then tests as false, like one that was never set.
  scene.Destroy(hand->gameObject());
  scene.FlushDestroyed();
  Evaluate();
  EXPECT_EQ(upper->localRotation(), Quaternion::Identity());  // back to base, nothing else
  EXPECT_EQ(lower->localRotation(), Quaternion::Identity());
  EXPECT_FALSE(doomed->constrainedObject);
  EXPECT_FALSE(empty->constrainedObject);
}

// ---- layers ----

TEST_F(RigFixture, LayersEvaluateInListOrderAndInactiveOnesAreSkipped) {
  Rig* first = AddLayer("first");
  Rig* second = AddLayer("second");
  // Both overrides replace the rotation outright, so the layer that runs last decides the result.
  AddOverride(first, lower, {0, 0, 10});
  AddOverride(second, lower, {0, 0, 20});
  builder->Build();
  Evaluate();
  ExpectSameRotation(lower->localRotation(), FromEuler(0, 0, 20));
  std::swap(builder->layers[0], builder->layers[1]);
  Evaluate();
  ExpectSameRotation(lower->localRotation(), FromEuler(0, 0, 10));
  // After the swap, index 1 is the layer named first. Skipping it leaves the 20 degrees of the
  // other one.
  builder->layers[1].active = false;
  Evaluate();
  ExpectSameRotation(lower->localRotation(), FromEuler(0, 0, 20));
}

TEST_F(RigFixture, UnbuiltBuilderDoesNothingAndConstraintsJoinAtBuild) {
  Rig* rig = AddLayer("layer");
  AddOverride(rig, lower, {0, 0, 10});
  // Without Build() there is no captured pose and no constraint list, so nothing moves.
  Evaluate();
  EXPECT_EQ(lower->localRotation(), Quaternion::Identity());
  builder->Build();
  // Added after Build(), so this constraint has no effect until the next one.
  AddOverride(rig, hand, {0, 0, 10});
  Evaluate();
  EXPECT_EQ(hand->localRotation(), Quaternion::Identity());
  builder->Build();  // captures the base again, not the evaluated pose
  Evaluate();
  ExpectSameRotation(hand->localRotation(), FromEuler(0, 0, 10));
  ExpectSameRotation(lower->localRotation(), FromEuler(0, 0, 10));
  // With its only layer off, the builder still restores the base, which removes the earlier 10
  // degrees.
  builder->layers[0].active = false;
  Evaluate();
  EXPECT_EQ(lower->localRotation(), Quaternion::Identity());
}

// ---- two-bone IK ----

TEST_F(RigFixture, TwoBoneIKReachesAReachableTargetAndTakesItsRotation) {
  Rig* rig = AddLayer("hands");
  // The target is about 1.41 from the shoulder, within the reach of 2 given by two bones of length
  // 1.
  auto* ik = AddIK(rig, {1, 1, 0}, {1, 0, 1});
  ik->target->SetRotation(FromEuler(10, 20, 30));
  builder->Build();
  Evaluate();
  ExpectNear(hand->position(), {1, 1, 0});
  ExpectSameRotation(hand->rotation(), FromEuler(10, 20, 30));
  // The solver may only rotate the bones, so both lengths must still be 1.
  EXPECT_NEAR(Distance(upper->position(), lower->position()), 1, 1e-4f);
  EXPECT_NEAR(Distance(lower->position(), hand->position()), 1, 1e-4f);
  // Out of the plane too.
  ik->target->SetPosition({0.3f, -0.8f, 1.1f});
  Evaluate();
  ExpectNear(hand->position(), {0.3f, -0.8f, 1.1f});
}

TEST_F(RigFixture, TwoBoneIKBendsTowardTheHint) {
  Rig* rig = AddLayer("hands");
  auto* ik = AddIK(rig, {1.2f, 0, 0}, {1, 0, 0});
  builder->Build();
  // The straight chain has no bend plane of its own: the hint gives it.
  for (Vector3 h :
       {Vector3(0.5f, 2, 0), Vector3(0.5f, -2, 0), Vector3(0.5f, 0, 2), Vector3(0.5f, 0, -2)}) {
    ik->hint->SetPosition(h);
    Evaluate();
    ExpectNear(hand->position(), {1.2f, 0, 0});
    const Vector3 elbow = lower->position();
    // Shoulder and hand are 1.2 apart, so the elbow sits over the midpoint at 0.6, offset by
    // sqrt(1 - 0.36) = 0.8. Only the direction of that offset is compared with the hint's
    // direction away from the x axis.
    EXPECT_GT(Dot(Normalize(elbow - Vector3(0.6f, 0, 0)), Normalize(h - Vector3(0.5f, 0, 0))),
              0.99f)
        << h.x << " " << h.y << " " << h.z;
  }
  // A bent chain turns its bend plane over to the hint's side.
  lower->SetLocalRotation(FromEuler(0, 0, 60));
  builder->Build();
  ik->hint->SetPosition({0.5f, -2, 0});
  Evaluate();
  // The elbow is again 0.8 from the axis, now on the negative y side, so -0.5 leaves a clear
  // margin.
  EXPECT_LT(lower->position().y, -0.5f);
  ExpectNear(hand->position(), {1.2f, 0, 0});
}

TEST_F(RigFixture, TwoBoneIKWeightsBlend) {
  Rig* rig = AddLayer("hands");
  auto* ik = AddIK(rig, {0, 2, 0}, {1, 1, 0});
  // Turned off so that only the position part of the constraint is tested.
  ik->targetRotationWeight = 0;
  builder->Build();
  // Either weight at 0, the target's own or the constraint's, must leave the straight arm in its
  // base pose.
  ik->targetPositionWeight = 0;
  Evaluate();
  ExpectNear(hand->position(), {2, 0, 0});
  ik->targetPositionWeight = 1;
  ik->weight = 0;
  Evaluate();
  ExpectNear(hand->position(), {2, 0, 0});
  ik->weight = 0.5f;
  Evaluate();
  const Vector3 half = hand->position();
  // The range is wide because the half-way position depends on how rotations are blended; the hand
  // only has to be clearly between the two ends.
  EXPECT_GT(half.y, 0.3f);
  EXPECT_LT(half.y, 1.9f);
  ik->weight = 1;
  Evaluate();
  ExpectNear(hand->position(), {0, 2, 0});
}

// These inputs produce zero-length vectors, parallel directions or NaN, where a plain normalize or
// acos would spread NaN through the chain. Many of them have no single right pose, so only
// finiteness is checked.
TEST_F(RigFixture, TwoBoneIKStaysFiniteForDegenerateInput) {
  struct Case {
    const char* what;
    Vector3 target, hint;
    Vector3 lowerLocal;  // elbow placement: zero for a zero-length upper bone
    Vector3 handLocal;
  };
  const Case cases[] = {
      {"target on the root", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 0, 0}},
      {"target out of reach", {10, 10, 0}, {0, 1, 0}, {1, 0, 0}, {1, 0, 0}},
      {"target behind the root", {-5, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 0, 0}},
      {"hint on the root-target line", {1.5f, 0, 0}, {3, 0, 0}, {1, 0, 0}, {1, 0, 0}},
      {"hint on the root", {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}},
      {"hint on the target", {1, 1, 0}, {1, 1, 0}, {1, 0, 0}, {1, 0, 0}},
      {"zero-length upper bone", {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}},
      {"zero-length lower bone", {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}},
      {"all bones on one point", {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}},
      {"target not finite", {kNaN, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 0, 0}},
      {"hint not finite", {1, 1, 0}, {kNaN, kNaN, 0}, {1, 0, 0}, {1, 0, 0}},
  };
  Rig* rig = AddLayer("hands");
  auto* ik = AddIK(rig, {}, {});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    lower->SetLocalPosition(k.lowerLocal);
    hand->SetLocalPosition(k.handLocal);
    // Rebuilt for each case so that the base pose has the new bone offsets; otherwise the
    // evaluation would restore the old ones.
    builder->Build();
    ik->target->SetPosition(k.target);
    ik->hint->SetPosition(k.hint);
    Evaluate();
    EXPECT_TRUE(Finite(upper) && Finite(lower) && Finite(hand));
  }
}

TEST_F(RigFixture, TwoBoneIKPointsAtAnUnreachableTarget) {
  Rig* rig = AddLayer("hands");
  AddIK(rig, {0, 10, 0}, {1, 1, 0});
  builder->Build();
  Evaluate();
  // The shoulder is at the origin, so the hand's position is also its direction from the shoulder.
  // The target is 10 away, so the arm ends up straight with the hand at its full reach of 2.
  ExpectNear(Normalize(hand->position()), {0, 1, 0}, 1e-3f);
  EXPECT_NEAR(hand->position().Magnitude(), 2, 1e-3f);
}

// ---- multi-rotation ----

class MultiRotationTest : public RigFixture {
 protected:
  // A spine: chest <- neck <- head, the head overridden in a first layer.
  Transform* chest = Child(avatar, "chest", {0, 1, 0});
  Transform* neck = Child(chest->gameObject(), "neck", {0, 0.3f, 0});
  Transform* head = Child(neck->gameObject(), "head", {0, 0.2f, 0});
  // Created before the follow layer so that it runs first; the head must already be turned when
  // the follow constraints read it.
  Rig* offsets = AddLayer("offsets");
  OverrideTransform* headOverride = AddOverride(offsets, head, {});
  Rig* follow = AddLayer("follow");
  // Makes the bone follow the head with weight w. More sources can be added to the returned
  // constraint.
  MultiRotation* AddFollow(Transform* bone, float w) {
    auto* m = AddConstraint<MultiRotation>(follow, "multi");
    m->constrainedObject = bone;
    m->sources.push_back({head, w});
    return m;
  }
};

TEST_F(MultiRotationTest, TurnsByTheWeightShareOfTheSourceTurn) {
  AddFollow(chest, 0.25f);
  builder->Build();
  headOverride->rotation = {0, 40, 0};
  Evaluate();
  // A quarter of the head's 40 degrees is 10. The head's own local rotation stays 40, although its
  // parent chain has turned.
  ExpectSameRotation(chest->localRotation(), FromEuler(0, 10, 0));
  ExpectSameRotation(head->localRotation(), FromEuler(0, 40, 0));
  // Not accumulated over steps.
  Evaluate();
  ExpectSameRotation(chest->localRotation(), FromEuler(0, 10, 0));
}

TEST_F(MultiRotationTest, MaskedAxesStayWithTheLayersBelow) {
  auto* m = AddFollow(neck, 0.5f);
  m->x = false;
  builder->Build();
  headOverride->rotation = {30, 0, 0};
  Evaluate();
  // The head turns only about x, which is masked, so nothing is left for the neck.
  EXPECT_EQ(neck->localRotation(), Quaternion::Identity());
  headOverride->rotation = {0, 0, 30};
  Evaluate();
  // The z axis is not masked, so half of 30 gets through.
  ExpectSameRotation(neck->localRotation(), FromEuler(0, 0, 15));
  headOverride->rotation = {30, 40, 0};
  Evaluate();
  const Vector3 e = ToEuler(neck->localRotation());
  // The angle comes back in 0 to 360, so a tiny negative turn reads as almost 360. Subtracting 360
  // brings 359.98 to -0.02 before it is compared with 0.
  EXPECT_NEAR(e.x < 180 ? e.x : e.x - 360, 0, 0.05f);
  EXPECT_NEAR(e.y, 20, 0.5f);
}

TEST_F(MultiRotationTest, WeightsAverageAndTheirSumScales) {
  GameObject* other = scene.CreateObject("other");
  other->transform()->SetLocalRotation(FromEuler(0, 0, 0));
  auto* m = AddFollow(chest, 0.25f);
  m->sources.push_back({other->transform(), 0.25f});
  // Placed in the offsets layer, so this source is also turned before the follow layer reads it.
  auto* overrideOther = AddOverride(offsets, other->transform(), {0, 80, 0});
  builder->Build();
  headOverride->rotation = {0, 40, 0};
  Evaluate();
  // Average turn 60, scaled by the weight sum 0.5.
  ExpectSameRotation(chest->localRotation(), FromEuler(0, 30, 0), 0.1f);
  // Sums above 1 do not overshoot; an empty source counts as absent.
  m->sources[0].weight = 2;
  m->sources[1].weight = 2;
  Evaluate();
  // The average is still 60 and the weight sum of 4 is limited to 1.
  ExpectSameRotation(chest->localRotation(), FromEuler(0, 60, 0), 0.1f);
  m->sources[1].transform = nullptr;
  Evaluate();
  // Only the head is left, with weight 2 limited to 1, so the chest takes its full 40.
  ExpectSameRotation(chest->localRotation(), FromEuler(0, 40, 0), 0.1f);
  overrideOther->weight = 0;
}

TEST_F(MultiRotationTest, KeepsItsOwnOffset) {
  // Set before Build(), so the tilt belongs to the base pose that the follow turn is added to.
  chest->SetLocalRotation(FromEuler(0, 0, 20));
  AddFollow(chest, 0.5f);
  builder->Build();
  headOverride->rotation = {0, 40, 0};
  Evaluate();
  // The chest keeps its tilt and turns by half the head's turn; the head
  // hangs below the tilted chest, so that turn is about the chest's own y.
  ExpectSameRotation(chest->rotation(), FromEuler(0, 0, 20) * FromEuler(0, 20, 0), 0.1f);
}

// ---- runtime ----

class Probe : public Component {
 public:
  Ref<Transform> bone;
  std::vector<Quaternion> seen;

 protected:
  // Runs during the fixed step, before the rigs are evaluated, so each sample shows the result of
  // the step before.
  void FixedUpdate() override { seen.push_back(bone->localRotation()); }
};

class Sway : public AnimationController {
 public:
  int calls = 0;
  void Animate(HumanoidSkeleton& s, float dt) override {
    ++calls;
    EXPECT_FLOAT_EQ(dt, 0.02f);
    Transform* hips = s.GetBoneTransform(HumanBone::hips);
    // Adds to the current position. It stays at 0.1 over many steps only because the rig puts the
    // base back before each call.
    hips->SetLocalPosition(hips->localPosition() + Vector3(0, 0.1f, 0));
    hips->SetLocalRotation(FromEuler(0, 0, 45));  // the rig overrides it
  }
};

TEST(RigRuntime, EvaluatedAfterEachFixedStepSoTheNextStepReadsIt) {
  Runtime rt;
  Scene& scene = rt.scene();
  GameObject* avatar = scene.CreateObject("avatar");
  GameObject* hips = scene.CreateObject("hips");
  hips->SetParent(avatar, false);
  auto* skeleton = avatar->AddComponent<HumanoidSkeleton>();
  skeleton->SetBone(HumanBone::hips, hips->transform());
  auto sway = std::make_shared<Sway>();
  skeleton->SetAnimationController(sway);
  auto* builder = avatar->AddComponent<RigBuilder>();
  GameObject* layer = scene.CreateObject("layer");
  layer->SetParent(avatar, false);
  // Here the rig and its constraint share one object, unlike in the fixture, where each constraint
  // has a child object.
  builder->layers.push_back({layer->AddComponent<Rig>(), true});
  auto* c = layer->AddComponent<OverrideTransform>();
  c->constrainedObject = hips->transform();
  c->rotation = {0, 90, 0};
  builder->Build();
  auto* probe = avatar->AddComponent<Probe>();
  probe->bone = hips->transform();

  // Each frame is as long as one fixed step, so three frames give three samples and three
  // controller calls.
  rt.Frame(0.02);
  rt.Frame(0.02);
  rt.Frame(0.02);
  ASSERT_EQ(probe->seen.size(), 3u);
  // The first sample is taken before anything was evaluated; the second already sees the 90 degree
  // override.
  EXPECT_EQ(probe->seen[0], Quaternion::Identity());
  ExpectSameRotation(probe->seen[1], FromEuler(0, 90, 0));
  EXPECT_EQ(sway->calls, 3);
  // The controller's position shows (from the base each time), its rotation
  // is overridden.
  ExpectNear(hips->transform()->localPosition(), {0, 0.1f, 0});
  ExpectSameRotation(hips->transform()->localRotation(), FromEuler(0, 90, 0));

  // Gone with its avatar: the hook goes too, steps keep running cleanly.
  scene.Destroy(avatar);
  rt.Frame(0.02);
  rt.Frame(0.02);
  // An exception from a leftover hook or a dead bone would be counted here.
  EXPECT_EQ(rt.StepFailures(), 0u);

  // A new builder in the same runtime registers the hook again.
  GameObject* again = scene.CreateObject("again");
  // This bone is not below the builder's object; a constraint can drive a transform elsewhere in
  // the scene.
  GameObject* bone = scene.CreateObject("bone");
  auto* b2 = again->AddComponent<RigBuilder>();
  GameObject* l2 = scene.CreateObject("l2");
  l2->SetParent(again, false);
  b2->layers.push_back({l2->AddComponent<Rig>(), true});
  auto* c2 = l2->AddComponent<OverrideTransform>();
  c2->constrainedObject = bone->transform();
  c2->rotation = {0, 0, 15};
  b2->Build();
  rt.Frame(0.02);
  ExpectSameRotation(bone->transform()->localRotation(), FromEuler(0, 0, 15));
}

TEST(RigRuntime, InactiveBuilderIsNotEvaluated) {
  Runtime rt;
  GameObject* avatar = rt.scene().CreateObject("avatar");
  GameObject* bone = rt.scene().CreateObject("bone");
  auto* b = avatar->AddComponent<RigBuilder>();
  // Builder, rig and constraint all sit on the avatar, so switching off that one object covers all
  // three.
  b->layers.push_back({avatar->AddComponent<Rig>(), true});
  auto* c = avatar->AddComponent<OverrideTransform>();
  c->constrainedObject = bone->transform();
  c->rotation = {0, 0, 15};
  b->Build();
  // Switched off after Build(), so the constraints are already collected and only the active state
  // holds them back.
  avatar->SetActive(false);
  rt.Frame(0.02);
  EXPECT_EQ(bone->transform()->localRotation(), Quaternion::Identity());
  // Switching it on again is enough; the earlier Build() still counts.
  avatar->SetActive(true);
  rt.Frame(0.02);
  ExpectSameRotation(bone->transform()->localRotation(), FromEuler(0, 0, 15));
}

}  // namespace
}  // namespace velto
