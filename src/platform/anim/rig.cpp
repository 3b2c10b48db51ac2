/*
 * Evaluates a stack of pose constraints over an animated skeleton. Build collects the constraints
 * of each layer, gathers the transforms they write, stores those transforms' local poses and then
 * lets each constraint record its own rest data. Evaluate restores the stored poses, runs the
 * animation controller and solves the active layers, so a constraint starts from what the
 * controller and the earlier layers left. The order matters: solving before the restore would
 * build on the previous step's result. Solvers receive a weight above 0 and blend their result in
 * by it.
 */
#include "platform/anim/rig.h"

#include <algorithm>
#include <cmath>

#include "platform/anim/animation_stage.h"
#include "platform/anim/humanoid.h"

namespace velto {

namespace {

constexpr float kEpsilon = 1e-5f;

// Infinity and NaN both give 0, so a broken weight switches its effect off instead of turning it
// fully on.
float W(float w) { return std::isfinite(w) ? std::clamp(w, 0.0f, 1.0f) : 0.0f; }
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }
Vector3 Finite(Vector3 v) { return {Finite(v.x), Finite(v.y), Finite(v.z)}; }

// Any unit vector perpendicular to v.
Vector3 Perpendicular(Vector3 v) {
  // The cross product with up vanishes when v is nearly parallel to up; right is then far from
  // parallel and gives a usable normal.
  Vector3 p = Cross(v, Vector3::Up());
  if (p.SqrMagnitude() < 1e-8f) p = Cross(v, Vector3::Right());
  return Normalize(p);
}

// The shortest turn taking direction from onto direction to; identity when
// either is zero.
Quaternion FromTo(Vector3 from, Vector3 to) {
  Vector3 a = Normalize(from), b = Normalize(to);
  if (a == Vector3::Zero() || b == Vector3::Zero()) return Quaternion::Identity();
  // Rounding can put the dot product of two unit vectors just past 1, where acos returns NaN.
  float d = std::clamp(Dot(a, b), -1.0f, 1.0f);
  Vector3 axis = Cross(a, b);
  // Parallel directions leave no axis in the cross product. The same direction needs no turn;
  // opposite ones need a half turn, for which any perpendicular axis serves.
  if (axis.SqrMagnitude() < 1e-12f) {
    if (d > 0) return Quaternion::Identity();
    axis = Perpendicular(a);
  }
  return AngleAxis(std::acos(d) * kRad2Deg, axis);
}

float AngleBetween(Vector3 a, Vector3 b) {
  return std::acos(std::clamp(Dot(Normalize(a), Normalize(b)), -1.0f, 1.0f));
}

float SignedAngle180(float degrees) { return degrees > 180.0f ? degrees - 360.0f : degrees; }

}  // namespace

// ---- Rig ----

void Rig::Collect() {
  constraints_.clear();
  for (RigConstraint* c : gameObject()->GetComponentsInChildren<RigConstraint>(true)) {
    constraints_.emplace_back(c);
  }
}

void Rig::Evaluate() {
  const float rw = W(weight);
  if (rw <= 0) return;
  for (const Ref<RigConstraint>& ref : constraints_) {
    RigConstraint* c = ref.get();
    if (!c || !c->gameObject()->activeInHierarchy()) continue;
    // Weights multiply: a rig at 0.5 with a constraint at 0.5 solves at 0.25. The test below keeps
    // 0 from reaching Solve.
    const float w = rw * W(c->weight);
    if (w > 0) c->Solve(w);
  }
}

// ---- RigBuilder ----

void RigBuilder::Awake() {
  detail::StageMembers<RigBuilder>::Join(this);
  registered_ = true;
}

RigBuilder::~RigBuilder() {
  if (registered_) detail::StageMembers<RigBuilder>::Leave(this);
}

void RigBuilder::RestoreBase() {
  for (const Base& b : base_) {
    if (Transform* t = b.transform.get()) {
      t->SetLocalPosition(b.position);
      t->SetLocalRotation(b.rotation);
    }
  }
}

void RigBuilder::Build() {
  // The old base pose must be back before the new capture, or the rig's last result would be
  // stored as the base.
  if (built_) RestoreBase();
  base_.clear();
  std::vector<Transform*> driven;
  for (const RigLayer& layer : layers) {
    Rig* rig = layer.rig.get();
    if (!rig) continue;
    rig->Collect();
    for (const Ref<RigConstraint>& c : rig->constraints()) c->AddDriven(driven);
  }
  std::erase(driven, nullptr);
  // Sorting only brings duplicates together for unique. Restore order is free because the stored
  // values are local, so one transform's write does not alter another's.
  std::sort(driven.begin(), driven.end());
  driven.erase(std::unique(driven.begin(), driven.end()), driven.end());
  base_.reserve(driven.size());
  for (Transform* t : driven) base_.push_back({t, t->localPosition(), t->localRotation()});
  // A second loop, so OnBuild runs only after all the lists and base poses have been taken.
  for (const RigLayer& layer : layers) {
    if (Rig* rig = layer.rig.get()) {
      for (const Ref<RigConstraint>& c : rig->constraints()) c->OnBuild();
    }
  }
  built_ = true;
}

void RigBuilder::Evaluate(float deltaTime) {
  if (!built_) return;
  // Restoring comes before the controller, so whatever the controller writes replaces the base
  // pose and whatever it leaves alone stays at base.
  RestoreBase();
  if (auto* skeleton = gameObject()->GetComponent<HumanoidSkeleton>()) {
    if (AnimationController* a = skeleton->animationController().get()) {
      a->Animate(*skeleton, deltaTime);
    }
  }
  for (const RigLayer& layer : layers) {
    Rig* rig = layer.rig.get();
    if (layer.active && rig && rig->gameObject()->activeInHierarchy()) rig->Evaluate();
  }
}

void EvaluateRigs(Scene& scene, float deltaTime) {
  detail::StageMembers<RigBuilder>::EvaluateAll(scene, deltaTime);
}

// ---- OverrideTransform ----

void OverrideTransform::AddDriven(std::vector<Transform*>& out) const {
  out.push_back(constrainedObject.get());
}

void OverrideTransform::Solve(float w) {
  Transform* t = constrainedObject.get();
  if (!t) return;
  const float rw = w * W(rotationWeight);
  const float pw = w * W(positionWeight);
  const Quaternion r = FromEuler(Finite(rotation));
  const Vector3 p = Finite(position);
  switch (space) {
    case OverrideSpace::kLocal:
      // At full weight the value is written directly, which avoids the rounding of an
      // interpolation.
      if (rw > 0) t->SetLocalRotation(rw >= 1 ? r : Slerp(t->localRotation(), r, rw));
      if (pw > 0) t->SetLocalPosition(pw >= 1 ? p : Lerp(t->localPosition(), p, pw));
      break;
    case OverrideSpace::kWorld:
      if (rw > 0) t->SetRotation(rw >= 1 ? r : Slerp(t->rotation(), r, rw));
      if (pw > 0) t->SetPosition(pw >= 1 ? p : Lerp(t->position(), p, pw));
      break;
    case OverrideSpace::kPivot: {
      // Read once before either write, so the position offset and the rotation both start from the
      // same frame. With an identity rotation, p = (0, 0.2, 0) and pw = 0.5, the object moves 0.1
      // along its parent's y.
      const Quaternion local = t->localRotation();
      if (pw > 0) t->SetLocalPosition(t->localPosition() + local * p * pw);
      if (rw > 0) t->SetLocalRotation(Slerp(local, local * r, rw));
      break;
    }
  }
}

// ---- TwoBoneIK ----

void TwoBoneIK::AddDriven(std::vector<Transform*>& out) const {
  out.push_back(root.get());
  out.push_back(mid.get());
  out.push_back(tip.get());
}

// Solves the whole chain at full strength first, then blends the three world rotations back toward
// the incoming ones by w. The hint turn sits inside the position branch, so it needs a usable
// target position too.
void TwoBoneIK::Solve(float w) {
  Transform* a = root.get();
  Transform* b = mid.get();
  Transform* c = tip.get();
  if (!a || !b || !c) return;
  const Transform* goal = target.get();
  const Transform* pole = hint.get();
  const float tpw = W(targetPositionWeight);
  const float trw = W(targetRotationWeight);
  const float hw = W(hintWeight);

  const Quaternion a0 = a->rotation(), b0 = b->rotation(), c0 = c->rotation();
  const Vector3 pa = a->position(), pb = b->position(), pc = c->position();
  const bool hasHint = pole && IsFinite(pole->position());
  const Vector3 ph = hasHint ? pole->position() : Vector3{};

  if (goal && tpw > 0 && IsFinite(goal->position())) {
    // The position weight moves the goal, not the angles: at 0.5 the chain solves for the point
    // halfway between the present tip and the target.
    const Vector3 pt = Lerp(pc, goal->position(), tpw);
    const float lab = Distance(pa, pb), lcb = Distance(pb, pc);
    if (lab > kEpsilon && lcb > kEpsilon) {
      // Bend at root and mid so the root-tip distance is the root-target one
      // (clamped to what the bones can span), keeping the bend plane.
      const float lat = std::clamp(Distance(pa, pt), kEpsilon, (lab + lcb) * (1 - 1e-5f));
      const Vector3 ac = pc - pa, ab = pb - pa;
      const float acab0 = AngleBetween(ac, ab);
      const float babc0 = AngleBetween(pa - pb, pc - pb);
      // Law of cosines with both signs flipped. With both bones 1 long and the target at 1.414,
      // the root angle is acos(0.707) = 45 degrees and the mid angle below is acos(0) = 90. The
      // clamps cover a target too near for unequal bones, which folds the chain flat.
      const float acab1 =
          std::acos(std::clamp((lcb * lcb - lab * lab - lat * lat) / (-2 * lab * lat), -1.f, 1.f));
      const float babc1 =
          std::acos(std::clamp((lat * lat - lab * lab - lcb * lcb) / (-2 * lab * lcb), -1.f, 1.f));
      // The normal of the present bend plane. A straight chain has none, so the hint picks the
      // plane, and failing that any perpendicular does.
      Vector3 axis = Normalize(Cross(ac, ab));
      if (axis == Vector3::Zero() && hasHint) axis = Normalize(Cross(ac, ph - pa));
      if (axis == Vector3::Zero()) axis = Perpendicular(ac == Vector3::Zero() ? ab : ac);
      a->SetRotation(AngleAxis((acab1 - acab0) * kRad2Deg, axis) * a0);
      // Reads the mid rotation afresh because the root's turn has just carried it along; b0 would
      // undo that.
      b->SetRotation(AngleAxis((babc1 - babc0) * kRad2Deg, axis) * b->rotation());
      // Swing the bent chain onto the target.
      a->SetRotation(FromTo(c->position() - pa, pt - pa) * a->rotation());
    }
    // Turn about the root-tip axis to put the mid bone on the hint's side.
    if (hasHint && hw > 0) {
      const Vector3 axis = Normalize(c->position() - pa);
      if (axis != Vector3::Zero()) {
        Vector3 m = b->position() - pa, h = ph - pa;
        // Removing the part along the axis leaves only the sideways directions, whose angle is the
        // turn needed. A turn about the root-tip axis leaves the tip where it is.
        m = m - axis * Dot(m, axis);
        h = h - axis * Dot(h, axis);
        if (m.Magnitude() > kEpsilon && h.Magnitude() > kEpsilon) {
          float angle = AngleBetween(m, h) * kRad2Deg;
          // AngleBetween has no sign; the cross product against the axis tells which way round to
          // go.
          if (Dot(Cross(m, h), axis) < 0) angle = -angle;
          a->SetRotation(AngleAxis(angle * hw, axis) * a->rotation());
        }
      }
    }
  }
  if (goal && trw > 0) c->SetRotation(Slerp(c->rotation(), goal->rotation(), trw));

  if (w < 1) {
    // All three are read before any write, since turning the root also turns the bones below.
    // Writing from root to tip then keeps each world rotation from being disturbed by a later one.
    const Quaternion as = a->rotation(), bs = b->rotation(), cs = c->rotation();
    a->SetRotation(Slerp(a0, as, w));
    b->SetRotation(Slerp(b0, bs, w));
    c->SetRotation(Slerp(c0, cs, w));
  }
}

// ---- MultiRotation ----

void MultiRotation::AddDriven(std::vector<Transform*>& out) const {
  out.push_back(constrainedObject.get());
}

void MultiRotation::OnBuild() {
  sourceBase_.clear();
  for (const Source& s : sources) {
    // An empty source still gets an entry, so indices match those of sources.
    sourceBase_.push_back(s.transform ? s.transform->localRotation() : Quaternion::Identity());
  }
}

void MultiRotation::Solve(float w) {
  Transform* t = constrainedObject.get();
  if (!t) return;
  const Quaternion world = t->rotation();
  Quaternion sum{0, 0, 0, 0};
  float total = 0;
  const size_t n = std::min(sources.size(), sourceBase_.size());
  for (size_t i = 0; i < n; ++i) {
    const Transform* s = sources[i].transform.get();
    const float sw = W(sources[i].weight);
    if (!s || sw <= 0) continue;
    const Quaternion parent = s->parent() ? s->parent()->rotation() : Quaternion::Identity();
    // The local turn since Build, carried into world axes by conjugating with the parent's
    // rotation.
    const Quaternion turn =
        parent * (s->localRotation() * Inverse(sourceBase_[i])) * Inverse(parent);
    Quaternion own = Inverse(world) * turn * world;
    // q and -q are the same rotation; without matching signs, similar turns could cancel in the
    // sum.
    if (Dot(own, sum) < 0) own = {-own.x, -own.y, -own.z, -own.w};
    sum = {sum.x + own.x * sw, sum.y + own.y * sw, sum.z + own.z * sw, sum.w + own.w * sw};
    total += sw;
  }
  if (total <= 0) return;
  Quaternion turn = Normalize(sum);
  if (!(x && y && z)) {
    const Vector3 e = ToEuler(turn);
    turn = FromEuler(x ? SignedAngle180(e.x) : 0, y ? SignedAngle180(e.y) : 0,
                     z ? SignedAngle180(e.z) : 0);
  }
  // Two sources at 0.25 give half of their average turn; two at 1 give the full average, not
  // double.
  const float share = std::min(total, 1.0f) * w;
  t->SetLocalRotation(t->localRotation() * Slerp(Quaternion::Identity(), turn, share));
}

}  // namespace velto
