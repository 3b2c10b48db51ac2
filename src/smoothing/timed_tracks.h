// The timed tracks between the landmark intake and the per-step animation:
// each keeps the latest solved sample with its tracker-clock stamp and the
// smoothed value the avatar is given. Plain value records, held inline by
// their owners and changed in place; none allocates after construction.
//
// Times: `time` arguments are the tracker clock in seconds (TimeNow);
// `stepDuration` is the fixed step's length in seconds.
//
// Non-finite input never enters a track: a sample with a non-finite
// component is dropped (the previous one stays), and a smoothed value found
// non-finite restarts from the target.
#pragma once

#include <cstdint>
#include <vector>

#include "math/quaternion.h"
#include "math/vector.h"
#include "platform/anim/human_bone.h"

namespace velto {
class OverrideTransform;
}

namespace SDKVelto {

class SceneModel;

using velto::HumanBone;

// The rotation track of one humanoid bone.
class DiscreteRotStruct {
 public:
  explicit DiscreteRotStruct(HumanBone bone);

  // A bone's start rotation: a slight curl and spread for finger bones,
  // identity for every other bone.
  static velto::Quaternion GetDefaultBoneRotation(HumanBone bone);

  // The smoothed rotation, always a unit quaternion after the first Update.
  const velto::Quaternion& Current() const { return m_current; }

  // A sample arrived less than one second before `time`.
  bool HasValue(float time) const { return time - 1 < m_targetTime; }

  // Stores a sample, recentred against the offset when one is in force. The
  // recentred target is stored as computed (it need not be unit length):
  // Slerp and ToEuler normalise it where it is used. A non-finite value or
  // time is dropped.
  void Add(velto::Quaternion value, float time);

  // The latest raw sample becomes the recentring offset.
  void ResetCameraPosition() { m_positionOffset = m_lastPostion; }

  // One step: focus from `time`, then m_current slides toward m_target by
  // stepDuration * 30 * Settings::TrackingInterpolation (clamped to [0, 1]).
  void Update(float time, float stepDuration);

  // Writes ToEuler(m_current) (degrees, each in [0, 360)) as the override
  // rotation; space and weights stay as they are.
  void ApplyLocal(velto::OverrideTransform& transform) const;
  // The same on the bone's constraint in the model's rig; nothing when the
  // model has no rig or the rig no constraint for the bone.
  void ApplyLocal(const SceneModel& model) const;
  // Writes the rotation, then the space: world when localWhenLostFocus is
  // set and the track has lost focus, local otherwise.
  void ApplyGlobal(velto::OverrideTransform& transform, bool localWhenLostFocus) const;
  void ApplyGlobal(const SceneModel& model, bool localWhenLostFocus) const;

  HumanBone m_bone;
  velto::Quaternion m_current;         // unit; what the avatar is given
  velto::Quaternion m_target;          // latest sample after recentring
  float m_targetTime = 0;              // tracker seconds of the latest sample; 0 before the first
  bool m_hasFocus = false;             // written by Update
  velto::Quaternion m_positionOffset;  // identity while no recentring is in force
  velto::Quaternion m_lastPostion;     // latest sample as given (a rotation)
};

// The latest position sample of one body landmark.
struct DiscretePosStruct {
  // A sample with any non-finite part is dropped.
  void Add(velto::Vector3 value, float time, float visibility);
  const velto::Vector3& Target() const { return m_target; }
  float Visibilty() const { return m_visibilty; }

  velto::Vector3 m_target;  // tracker world coordinates
  float m_targetTime = 0;
  float m_visibilty = 0;
};

// A fixed ring of the latest samples, read through its maximum. Slots never
// written hold 0 and count in Max.
class RollingAverage {
 public:
  // size must be at least 1; throws velto::Error otherwise.
  explicit RollingAverage(int32_t size);

  // A non-finite value is dropped and takes no slot.
  void Add(float value);
  float Max() const;

  std::vector<float> data;
  int32_t dataIndex = 0;
};

}  // namespace SDKVelto
