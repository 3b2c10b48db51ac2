// The per-step animation: the body pass moves head, arms, wrists and fingers
// toward the tracked body state, the facial pass turns the tracked face into
// expression values and gaze. Both run on every fixed step while an avatar
// is loaded, after the tracks have been advanced.
//
// Every eased value here goes through velto::EaseFinite, so one non-finite
// value cannot stay for good; an expression value read back that is not
// finite counts as 0.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "avatar/bone_settings.h"
#include "avatar/rig_animator.h"
#include "avatar/scene_model.h"
#include "controller/main_controller.h"
#include "controller/motion_quality.h"
#include "math/ease.h"
#include "math/mathf.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/anim/rig.h"
#include "platform/scene/runtime.h"
#include "settings/settings.h"

namespace SDKVelto {

namespace {

using velto::ExpressionController;
using velto::ExpressionKey;
using velto::ExpressionPreset;
using velto::Quaternion;
using velto::Transform;
using velto::Vector3;

// A share k of the remaining way toward goal, as an easing step.
template <typename T>
auto Toward(T goal, float k) {
  return [goal, k](T from) { return from + (goal - from) * k; };
}

// ---- body ----------------------------------------------------------------

// World rest points the hands drift to once they are no longer tracked.
constexpr Vector3 kLeftRestPoint{-0.5f, -1, 0};
constexpr Vector3 kRightRestPoint{0.5f, -1, 0};
// Share of the way to the rest point a released hand covers per step.
constexpr float kReleaseFactor = 0.03f;

struct ArmSide {
  HumanBone upperArm, lowerArm, hand;
  const DiscretePosStruct& shoulderPoint;
  const DiscretePosStruct& elbowPoint;
  const DiscretePosStruct& handPoint;
  Vector3& elbowOffset;
  Vector3& handOffset;
  bool detected;
  const DiscreteRotStruct& wrist;
  int32_t wristGroup;
  Transform* target;
  Transform* hint;
  Vector3 restPoint;
  bool left;
};

// With easing on tracking loss: once the arm's pose or hand has been silent
// past the timeout, its IK objects go to the rest point over the easing
// time (in place of the release's open-ended drift). Returns whether it did.
bool EaseLostArm(MainController& c, const ArmSide& arm, Transform* lower) {
  MotionQuality* mq = c.motionQuality();
  if (!mq || !mq->config().lossEasing) return false;
  const float since = mq->ArmSilence(arm.left, c.TimeNow());
  PointEase& targetEase = arm.left ? mq->leftTarget : mq->rightTarget;
  PointEase& hintEase = arm.left ? mq->leftHint : mq->rightHint;
  bool lost = false;
  Vector3 p;
  if (arm.target &&
      targetEase.Lost(arm.target->position(), arm.restPoint, since, mq->config(), p)) {
    arm.target->SetPosition(p);
    arm.target->SetRotation(lower->rotation());
    lost = true;
  }
  if (arm.hint && hintEase.Lost(arm.hint->position(), arm.restPoint, since, mq->config(), p)) {
    arm.hint->SetPosition(p);
    lost = true;
  }
  return lost;
}

// v slerped toward goal by t; it restarts from the zero vector when the goal
// is not finite either.
void EaseOffset(Vector3& v, Vector3 goal, float t) {
  velto::EaseFinite(v, velto::IsFinite(goal) ? goal : Vector3::Zero(),
                    [&](Vector3 from) { return velto::SlerpVector(from, goal, t); });
}

// Moves an IK object's world position a share k of its way to goal.
void MoveToward(Transform* t, Vector3 goal, float k) {
  if (!t) return;
  Vector3 p = t->position();
  if (velto::EaseFinite(p, goal, Toward(goal, k))) t->SetPosition(p);
}

// With easing on tracking loss: once the arm speaks again after a silence,
// its IK objects swing back about the shoulder no faster than the resume
// speed.
void CatchUpArm(MainController& c, const ArmSide& arm, Vector3 shoulder, Vector3 hintBefore,
                Vector3 targetBefore) {
  MotionQuality* mq = c.motionQuality();
  if (!mq || !mq->config().lossEasing) return;
  const float step = c.runtime()->FixedDeltaTime();
  const float since = mq->ArmSilence(arm.left, c.TimeNow());
  const Vector3 hintGoal = shoulder + arm.elbowOffset;
  const Vector3 targetGoal = hintGoal + arm.handOffset;
  PointEase& targetEase = arm.left ? mq->leftTarget : mq->rightTarget;
  PointEase& hintEase = arm.left ? mq->leftHint : mq->rightHint;
  if (arm.target) {
    arm.target->SetPosition(targetEase.CatchUp(targetBefore, arm.target->position(), targetGoal,
                                               shoulder, since, step, mq->config()));
  }
  if (arm.hint) {
    arm.hint->SetPosition(hintEase.CatchUp(hintBefore, arm.hint->position(), hintGoal, shoulder,
                                           since, step, mq->config()));
  }
}

void AnimateArm(MainController& c, velto::HumanoidSkeleton& anim, const ArmSide& arm, float k10) {
  Transform* upper = anim.GetBoneTransform(arm.upperArm);
  Transform* lower = anim.GetBoneTransform(arm.lowerArm);
  Transform* hand = anim.GetBoneTransform(arm.hand);
  // Required bones of every humanoid; a skeleton without them has no arm to move.
  if (!upper || !lower || !hand) return;

  const Vector3 U = upper->position();
  const Vector3 E = lower->position();
  const Vector3 W = hand->position();
  const float upperLength = velto::Distance(U, E) + MainController::ArmJointOffset;
  const float foreLength = velto::Distance(E, W) + MainController::ArmJointOffset;
  const float interpolation = Settings::TrackingInterpolation();

  // Shoulder minus elbow and elbow minus hand: the tracker's directions as
  // the rig expects them.
  const Vector3 d1 = velto::Normalize(arm.shoulderPoint.Target() - arm.elbowPoint.Target());
  EaseOffset(arm.elbowOffset, d1 * upperLength, interpolation);
  const Vector3 d2 = velto::Normalize(arm.elbowPoint.Target() - arm.handPoint.Target());
  EaseOffset(arm.handOffset, d2 * foreLength, interpolation);

  if (EaseLostArm(c, arm, lower)) return;
  const Vector3 S = upper->position();
  const float sensitivity = Settings::PoseSensitivityControl();
  const bool tracked = arm.handPoint.Visibilty() >= sensitivity &&
                       arm.elbowPoint.Visibilty() >= sensitivity && arm.detected;
  if (tracked) {
    const Vector3 hintBefore = arm.hint ? arm.hint->position() : Vector3::Zero();
    const Vector3 targetBefore = arm.target ? arm.target->position() : Vector3::Zero();
    MoveToward(arm.hint, S + arm.elbowOffset, k10);
    MoveToward(arm.target, S + arm.elbowOffset + arm.handOffset, k10);
    CatchUpArm(c, arm, S, hintBefore, targetBefore);
    if (arm.target) arm.target->SetRotation(arm.wrist.Current());
    return;
  }
  const bool released =
      !arm.wrist.HasValue(c.TimeNow()) || !BoneSettings::Get(arm.wristGroup) || !arm.detected;
  if (!released) return;  // visibility too low for a moment: hold where they are
  if (arm.target) arm.target->SetRotation(lower->rotation());
  MoveToward(arm.hint, arm.restPoint, kReleaseFactor);
  MoveToward(arm.target, arm.restPoint, kReleaseFactor);
}

void BodyPass(MainController& c, const SceneModel& model, float engineTime, float step) {
  c.Pose.Head.ApplyGlobal(model, false);

  velto::HumanoidSkeleton* anim = c.anim.get();
  RigAnimator* rigger = c.rigger.get();
  if (anim && rigger) {
    const float k10 = velto::Clamp01(step * 10);
    const ArmSide left{HumanBone::leftUpperArm,
                       HumanBone::leftLowerArm,
                       HumanBone::leftHand,
                       c.Pose.LeftShoulder,
                       c.Pose.LeftElbow,
                       c.Pose.LeftHand,
                       c.leftElbow,
                       c.leftHand,
                       c.Pose.IsLeftHandDetect(engineTime),
                       c.LeftHand.Wrist,
                       3,
                       rigger->leftHandTarget.get(),
                       rigger->leftHandHint.get(),
                       kLeftRestPoint,
                       true};
    AnimateArm(c, *anim, left, k10);
    const ArmSide right{HumanBone::rightUpperArm,
                        HumanBone::rightLowerArm,
                        HumanBone::rightHand,
                        c.Pose.RightShoulder,
                        c.Pose.RightElbow,
                        c.Pose.RightHand,
                        c.rightElbow,
                        c.rightHand,
                        c.Pose.IsRightHandDetect(engineTime),
                        c.RightHand.Wrist,
                        6,
                        rigger->rightHandTarget.get(),
                        rigger->rightHandHint.get(),
                        kRightRestPoint,
                        false};
    AnimateArm(c, *anim, right, k10);
    if (!rigger->isUseHandIk) {
      rigger->UseHandIK(true, true);
      rigger->UseHandIK(false, true);
    }
  }

  c.RightHand.Wrist.ApplyGlobal(model, true);
  c.RightHand.ApplyFingers(model);
  c.LeftHand.Wrist.ApplyGlobal(model, true);
  c.LeftHand.ApplyFingers(model);
}

// ---- face ----------------------------------------------------------------

// Reads and writes expressions by preset key, and eases them by key or by
// name; a value read back that is not finite counts as 0, and a write that
// would not be finite is skipped.
class Expressions {
 public:
  Expressions(ExpressionController& proxy, const SceneModel::KeyMap& keys, float k5)
      : proxy_(proxy), keys_(keys), k5_(k5) {}

  float Get(ExpressionPreset p) const { return Finite(proxy_.GetValue(Key(p))); }
  void Set(ExpressionPreset p, float v) {
    if (std::isfinite(v)) proxy_.SetValue(Key(p), v);
  }
  // A fixed share k5 of the remaining way toward goal.
  void Ease(ExpressionPreset p, float goal) { EaseKey(Key(p), goal); }
  void Ease(std::string_view name, float goal) { EaseKey(name, goal); }

 private:
  template <typename K>
  void EaseKey(const K& key, float goal) {
    float v = Finite(proxy_.GetValue(key));
    if (velto::EaseFinite(v, goal, Toward(goal, k5_))) proxy_.SetValue(key, v);
  }
  static float Finite(float v) { return velto::IsFinite(v) ? v : 0.0f; }
  const ExpressionKey& Key(ExpressionPreset p) const {
    return keys_[static_cast<size_t>(p)].second;
  }

  ExpressionController& proxy_;
  const SceneModel::KeyMap& keys_;
  float k5_;
};

// The custom expression of the Surprised emotion, addressed by name.
constexpr std::string_view kSurprise = "Surprise";

void EmotionAndMouth(MainController& c, Expressions& x, float k5) {
  using P = ExpressionPreset;
  const FaceValues& face = c.Face;
  if (face.emotion != Emotion::Neutral) {
    velto::EaseFinite(c.blendShapeNeutralValue, 0.0f, Toward(0.0f, k5));
    x.Ease(P::neutral, 0);
    x.Ease(P::o, 0);
    x.Ease(P::a, 0);
    x.Ease(P::i, 0);
    x.Ease(P::u, 0);
    c.currentMotion = face.emotion;
    switch (face.emotion) {
      case Emotion::Joy:
        x.Ease(kSurprise, 0);
        x.Ease(P::angry, 0);
        x.Ease(P::sorrow, 0);
        x.Ease(P::joy, 1);
        break;
      case Emotion::Sad:
        x.Ease(kSurprise, 0);
        x.Ease(P::angry, 0);
        x.Ease(P::joy, 0);
        x.Ease(P::sorrow, 1);
        break;
      case Emotion::Angry:
        x.Ease(kSurprise, 0);
        x.Ease(P::joy, 0);
        x.Ease(P::sorrow, 0);
        x.Ease(P::angry, 1);
        break;
      case Emotion::Surprised:
        x.Ease(P::angry, 0);
        x.Ease(P::joy, 0);
        x.Ease(P::sorrow, 0);
        x.Ease(kSurprise, 1);
        break;
      default:  // Fun and anything else show no emotion expression
        break;
    }
    return;
  }

  switch (c.currentMotion) {
    case Emotion::Joy:
      x.Ease(P::joy, 0);
      break;
    case Emotion::Sad:
      x.Ease(P::sorrow, 0);
      break;
    case Emotion::Angry:
      x.Ease(P::angry, 0);
      break;
    case Emotion::Surprised:
      x.Ease(kSurprise, 0);
      break;
    default:
      break;
  }
  // A float comparison: an openness of exactly 0.1f counts as closed.
  const bool mouthOpen = face.mouthOpen > 0.1f;
  const float neutralGoal = mouthOpen ? 0.0f : 1.0f;
  velto::EaseFinite(c.blendShapeNeutralValue, neutralGoal, Toward(neutralGoal, k5));
  x.Set(P::neutral, c.blendShapeNeutralValue);

  float a = 0, i = 0, u = 0;
  if (mouthOpen) {
    switch (face.phoneme) {
      case DataGroups::Phoneme::A:
        a = 1;
        break;
      case DataGroups::Phoneme::I:
        i = 1;
        break;
      case DataGroups::Phoneme::U:
        u = 1;
        break;
      default:
        break;
    }
  }
  x.Ease(P::a, a);
  x.Ease(P::i, i);
  x.Ease(P::u, u);
  x.Set(P::o, face.mouthOpen);
}

// Lid goal from an eye's openness: closed at 0.1 or less, open from 0.2.
float LidGoal(float openness) {
  const float x = (openness + (-0.1f)) / 0.1f;
  return x < 0 ? 1.0f : 1 - std::min(x, 1.0f);
}

// Returns the right lid's goal after pairing.
float Eyelids(const FaceValues& face, Expressions& x, float step) {
  using P = ExpressionPreset;
  const float cR = x.Get(P::blink_r);
  const float cL = x.Get(P::blink_l);
  // Nobody seen yet: open, not the shut eyes of two empty rings.
  float gR = face.seen ? LidGoal(face.rEyeOpen.Max()) : 0.0f;
  float gL = face.seen ? LidGoal(face.lEyeOpen.Max()) : 0.0f;
  // Double comparisons: a goal of 0.7f (just below 0.7) does not close both lids.
  const float diff = gR - gL;
  if (static_cast<double>(gR) > 0.7 && static_cast<double>(gL) > 0.7) {
    gR = 1;
    gL = 1;
  } else if (static_cast<double>(gR) < 0.2 && static_cast<double>(gL) < 0.2) {
    gR = 0;
    gL = 0;
  } else if (static_cast<double>(diff) < -0.2) {
    gR = 0;
    gL = 1;
  } else if (static_cast<double>(diff) > 0.2) {
    gR = 1;
    gL = 0;
  }
  // No velocity carried from step to step.
  auto damp = [step](float goal) {
    return [goal, step](float from) {
      float velocity = 0;
      return velto::SmoothDamp(from, goal, velocity, 0.033f, velto::kInfinity, step);
    };
  };
  float vR = cR, vL = cL;
  if (velto::EaseFinite(vR, gR, damp(gR))) x.Set(P::blink_r, vR);
  if (velto::EaseFinite(vL, gL, damp(gL))) x.Set(P::blink_l, vL);
  return gR;
}

float EaseAngle(float r, float goal, float k) {
  velto::EaseFinite(r, goal, Toward(goal, k));
  return r;
}

void Gaze(MainController& c, const SceneModel& model, Expressions& x, float k10) {
  using P = ExpressionPreset;
  const RigAnimator* rig = model.RigAnimator();
  velto::OverrideTransform* eyes[2] = {rig ? rig->Transforms().Find(HumanBone::leftEye) : nullptr,
                                       rig ? rig->Transforms().Find(HumanBone::rightEye) : nullptr};
  // Before the rig is built there is nothing to turn.
  if (!eyes[0] || !eyes[1]) return;
  const float eyeX = c.Face.eyeX;
  for (velto::OverrideTransform* eye : eyes) {
    // Plain numbers, not wrapped at 360.
    eye->rotation = {EaseAngle(eye->rotation.x, 0, k10), EaseAngle(eye->rotation.y, eyeX, k10),
                     EaseAngle(eye->rotation.z, 0, k10)};
  }
  float lookLeft = 0, lookRight = 0;
  if (eyeX > 1) {
    lookRight = std::min(eyeX / 5, 1.0f);
  } else if (eyeX < -1) {
    lookLeft = velto::Clamp01(eyeX / -10);
  }
  float v = x.Get(P::lookleft);
  if (velto::EaseFinite(v, lookLeft, Toward(lookLeft, k10))) c.currentLookLeftValue = v;
  v = x.Get(P::lookright);
  if (velto::EaseFinite(v, lookRight, Toward(lookRight, k10))) c.currentLookRightValue = v;
  x.Set(P::lookleft, c.currentLookLeftValue);
  x.Set(P::lookright, c.currentLookRightValue);
}

void FacialPass(MainController& c, const SceneModel& model, float step) {
  ExpressionController* proxy = model.BlendShapeProxy();
  // A refused first avatar leaves no expression controller: nothing to show.
  if (!proxy) return;
  const float k5 = velto::Clamp01(step * 5);
  const float k10 = velto::Clamp01(step * 10);
  Expressions x(*proxy, model.BlendShapes(), k5);
  EmotionAndMouth(c, x, k5);
  const float gR = Eyelids(c.Face, x, step);
  // The gaze holds while the right lid is closing.
  if (gR < 0.5f) Gaze(c, model, x, k10);
}

}  // namespace

void MainController::AnimateModel() {
  if (!model) return;
  velto::Runtime* rt = runtime();
  if (!rt) return;
  const float step = rt->FixedDeltaTime();
  BodyPass(*this, *model, rt->Time(), step);
  FacialPass(*this, *model, step);
}

}  // namespace SDKVelto
