// What the module remembers of the tracked person between host messages. The
// controller owns one FaceValues, one PoseValues and two HandValues for its
// whole life; the landmark intake writes them, the fixed step advances their
// tracks, the animation passes read them. Tracks are held inline: reach them
// through the fields (or references), never through copies, or the change is
// lost.
#pragma once

#include "smoothing/timed_tracks.h"
#include "solvers/data_groups.h"
#include "solvers/face_resolver.h"

namespace SDKVelto {

struct FaceValues {
  float mouthOpen = 0;  // 0 closed .. 1 open
  RollingAverage lEyeOpen{FaceConfig::EAR_FRAMES};
  RollingAverage rEyeOpen{FaceConfig::EAR_FRAMES};
  float eyeX = 0;  // horizontal gaze
  Emotion emotion = Emotion::Neutral;
  // May hold a value above U: the host's index is stored as sent.
  DataGroups::Phoneme phoneme = DataGroups::Phoneme::Netural;
  // Set by the first face message the intake stores. Until then the empty
  // rings would read as shut eyes, so the lids stay open.
  bool seen = false;
};

class PoseValues {
 public:
  // Seconds of engine time a hand still counts as detected after its last
  // message with landmarks.
  static constexpr float HAND_STABLE_THRESHOLD = 0.3f;

  // Advances the head track; the position samples are left as they are.
  void Update(float time, float stepDuration) { Head.Update(time, stepDuration); }

  // engineTime: seconds since the application started (not the tracker
  // clock). Both hands count as detected for the first 0.3 s, since the
  // detection times start at 0.
  bool IsLeftHandDetect(float engineTime) const {
    return engineTime - lastLeftHandDetectTime < HAND_STABLE_THRESHOLD;
  }
  bool IsRightHandDetect(float engineTime) const {
    return engineTime - lastRightHandDetectTime < HAND_STABLE_THRESHOLD;
  }

  DiscreteRotStruct Head{HumanBone::head};
  // Tracker world coordinates as the pose intake stores them.
  DiscretePosStruct RightShoulder, RightElbow, RightHand;
  DiscretePosStruct LeftShoulder, LeftElbow, LeftHand;
  // Engine time of the last hand message with landmarks.
  float lastLeftHandDetectTime = 0;
  float lastRightHandDetectTime = 0;
};

// One hand's wrist and finger tracks. Each finger track takes the joint one
// nearer the palm than its name: ...Pip the knuckle (MCP), ...Dip the PIP,
// ...Tip the DIP; the thumb CMC, MCP and IP. Fingertip rotations feed nothing.
class HandValues {
 public:
  explicit HandValues(bool isLeft);

  // Adds each joint's sample to its track, in field order. A joint the solver
  // left all-zero (no rotation: a straight or unsolved joint) is skipped, so
  // that track keeps its previous target.
  void Update(const DataGroups::HandData& value, float time);
  // Advances all sixteen tracks, in field order.
  void Update(float time, float stepDuration);
  // ApplyLocal on the fifteen finger tracks, in field order; the wrist is
  // applied by the body pass.
  void ApplyFingers(const SceneModel& model) const;

  DiscreteRotStruct Wrist;
  DiscreteRotStruct IndexPip, IndexDip, IndexTip;
  DiscreteRotStruct MiddlePip, MiddleDip, MiddleTip;
  DiscreteRotStruct RingPip, RingDip, RingTip;
  DiscreteRotStruct PinkyPip, PinkyDip, PinkyTip;
  DiscreteRotStruct ThumbPip, ThumbDip, ThumbTip;

 private:
  // The tracks in field order, without the wrist.
  template <typename Self, typename F>
  static void ForEachFinger(Self& self, F&& f);
};

}  // namespace SDKVelto
