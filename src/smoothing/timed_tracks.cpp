/*
 * Eases each bone's rotation toward its newest sample in fixed steps, so motion stays smooth
 * between tracker messages. Add stores a sample as the target, Update moves the smoothed rotation
 * part of the way there, and the Apply methods write that rotation to a rig constraint, so they
 * show the state of the last Update. Position samples are kept as they come, without easing.
 */
#include "smoothing/timed_tracks.h"

#include <cmath>

#include "avatar/rig_animator.h"
#include "avatar/scene_model.h"
#include "math/ease.h"
#include "platform/anim/rig.h"
#include "platform/base/error.h"
#include "settings/settings.h"

namespace SDKVelto {

using velto::Quaternion;

namespace {

struct StartAngles {
  HumanBone left, right;
  float x, y, z;
};

// Left-hand angles in degrees; the right twin takes x, -y, -z.
constexpr StartAngles kStartAngles[] = {
    {HumanBone::leftThumbProximal, HumanBone::rightThumbProximal, 2.134434e-07f, 11.02154f, 10},
    {HumanBone::leftThumbIntermediate, HumanBone::rightThumbIntermediate, 1.067217e-07f, 346.0215f,
     10},
    {HumanBone::leftThumbDistal, HumanBone::rightThumbDistal, 1.067217e-07f, 346.0215f, 10},
    {HumanBone::leftIndexProximal, HumanBone::rightIndexProximal, -3.73526e-07f, 8.958145f,
     7.711545f},
    {HumanBone::leftIndexIntermediate, HumanBone::rightIndexIntermediate, 0, 0, 7.711544f},
    {HumanBone::leftIndexDistal, HumanBone::rightIndexDistal, 0, 0, 7.711544f},
    {HumanBone::leftMiddleProximal, HumanBone::rightMiddleProximal, -5.202683e-07f, 356.4274f,
     5.661061f},
    {HumanBone::leftMiddleIntermediate, HumanBone::rightMiddleIntermediate, 0, 0, 5.661061f},
    {HumanBone::leftMiddleDistal, HumanBone::rightMiddleDistal, 0, 0, 5.661061f},
    {HumanBone::leftRingProximal, HumanBone::rightRingProximal, 4.802477e-07f, 348.6209f,
     2.921266f},
    {HumanBone::leftRingIntermediate, HumanBone::rightRingIntermediate, 0, 0, 2.921266f},
    {HumanBone::leftRingDistal, HumanBone::rightRingDistal, 0, 0, 2.921266f},
    {HumanBone::leftLittleProximal, HumanBone::rightLittleProximal, 6.189859e-06f, 343.7745f,
     6.712266f},
    {HumanBone::leftLittleIntermediate, HumanBone::rightLittleIntermediate, 0, 0, 6.712265f},
    {HumanBone::leftLittleDistal, HumanBone::rightLittleDistal, 0, 0, 6.712265f},
};

}  // namespace

// The smoothed rotation starts at identity while the target is already the start pose, so a track
// without samples eases into that pose. The last sample also starts at identity, so
// ResetCameraPosition before the first Add leaves recentring off.
DiscreteRotStruct::DiscreteRotStruct(HumanBone bone)
    : m_bone(bone),
      m_current(Quaternion::Identity()),
      m_target(GetDefaultBoneRotation(bone)),
      m_targetTime(0),
      m_hasFocus(false),
      m_positionOffset(Quaternion::Identity()),
      m_lastPostion(Quaternion::Identity()) {}

Quaternion DiscreteRotStruct::GetDefaultBoneRotation(HumanBone bone) {
  for (const StartAngles& a : kStartAngles) {
    if (bone == a.left) return velto::FromEuler(a.x, a.y, a.z);
    // Negation also mirrors angles written just below 360: 346.0215 is the same turn as -13.9785,
    // and -346.0215 the same as 13.9785.
    if (bone == a.right) return velto::FromEuler(a.x, -a.y, -a.z);
  }
  return Quaternion::Identity();
}

void DiscreteRotStruct::Add(Quaternion value, float time) {
  // A bad sample would stick: Slerp could never leave a non-finite target.
  if (!velto::IsFinite(value) || !std::isfinite(time)) return;
  Quaternion target = value;
  // The dot product is the offset's w, so an offset within about 0.16 degrees of identity counts
  // as none.
  if (!(velto::Dot(m_positionOffset, Quaternion::Identity()) > 0.999999f)) {
    target.x -= m_positionOffset.x;
    target.y -= m_positionOffset.y;
    target.z -= m_positionOffset.z;
  }
  // The offset is a finite earlier sample, so the difference is finite.
  m_target = target;
  // Kept before recentring, so a second ResetCameraPosition takes its offset from the tracker's
  // own frame and not from an already shifted value.
  m_lastPostion = value;
  m_targetTime = time;
}

void DiscreteRotStruct::Update(float time, float stepDuration) {
  m_hasFocus = time - 1 < m_targetTime;
  // The setting is the share of the way covered in a step of 1/30 s, scaled to the actual step:
  // 0.3 with a 0.02 s step gives 0.18. A non-finite t becomes 0 below, which holds the pose for
  // that step.
  const float t = stepDuration * 30 * Settings::TrackingInterpolation();
  // Slerp normalises both operands, so a recentred target of any length works.
  velto::EaseFinite(
      m_current, [&] { return velto::Normalize(m_target); },
      [&](Quaternion from) { return velto::Slerp(from, m_target, std::isfinite(t) ? t : 0.0f); });
}

namespace {
// The bone's constraint, or nullptr; the look-up never inserts.
velto::OverrideTransform* FindConstraint(const SceneModel& model, HumanBone bone) {
  const RigAnimator* rig = model.RigAnimator();
  return rig ? rig->Transforms().Find(bone) : nullptr;
}
}  // namespace

void DiscreteRotStruct::ApplyLocal(velto::OverrideTransform& transform) const {
  transform.rotation = velto::ToEuler(m_current);
}

void DiscreteRotStruct::ApplyLocal(const SceneModel& model) const {
  if (velto::OverrideTransform* t = FindConstraint(model, m_bone)) ApplyLocal(*t);
}

void DiscreteRotStruct::ApplyGlobal(velto::OverrideTransform& transform,
                                    bool localWhenLostFocus) const {
  // Uses the focus found by the last Update, so call that first. The space is written on every
  // call, so a constraint switched while focus was lost switches back once samples return.
  transform.rotation = velto::ToEuler(m_current);
  transform.space = localWhenLostFocus && !m_hasFocus ? velto::OverrideSpace::kWorld
                                                      : velto::OverrideSpace::kLocal;
}

void DiscreteRotStruct::ApplyGlobal(const SceneModel& model, bool localWhenLostFocus) const {
  if (velto::OverrideTransform* t = FindConstraint(model, m_bone)) {
    ApplyGlobal(*t, localWhenLostFocus);
  }
}

void DiscretePosStruct::Add(velto::Vector3 value, float time, float visibility) {
  // One bad part rejects the whole sample, so position, time and visibility always belong
  // together.
  if (!velto::IsFinite(value) || !std::isfinite(time) || !std::isfinite(visibility)) return;
  m_target = value;
  m_targetTime = time;
  m_visibilty = visibility;
}

RollingAverage::RollingAverage(int32_t size) {
  // Max reads the first slot and Add divides by the size, so an empty ring must not exist.
  if (size < 1) {
    throw velto::Error("a rolling average needs at least one slot, not " + std::to_string(size));
  }
  data.assign(static_cast<size_t>(size), 0.0f);
}

void RollingAverage::Add(float value) {
  if (!std::isfinite(value)) return;
  // Overwrites the oldest slot: with size 2, adding 0.3, 0.1 and 0.2 leaves 0.2 and 0.1, so Max
  // falls to 0.2.
  data[static_cast<size_t>(dataIndex)] = value;
  dataIndex = (dataIndex + 1) % static_cast<int32_t>(data.size());
}

float RollingAverage::Max() const {
  float best = data[0];
  for (float v : data) {
    if (v > best) best = v;
  }
  return best;
}

}  // namespace SDKVelto
