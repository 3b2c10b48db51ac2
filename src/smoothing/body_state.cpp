/*
 * Carries one hand's solved joint rotations to the bones of one side. The constructor ties each
 * track to its bone, the Update that takes HandData feeds new samples in, the Update that takes a
 * step duration moves the tracks on, and ApplyFingers puts the finger tracks on the model. Samples
 * arrive per message and steps run on their own, so the tracks are the only link between the two.
 */
#include "smoothing/body_state.h"

namespace SDKVelto {

using B = HumanBone;

// The side is fixed here for the object's life. HandData is not checked against it later, so the
// caller must give each object the data of its own hand. In each finger Pip drives the proximal
// bone, Dip the intermediate and Tip the distal one.
HandValues::HandValues(bool isLeft)
    : Wrist(isLeft ? B::leftHand : B::rightHand),
      IndexPip(isLeft ? B::leftIndexProximal : B::rightIndexProximal),
      IndexDip(isLeft ? B::leftIndexIntermediate : B::rightIndexIntermediate),
      IndexTip(isLeft ? B::leftIndexDistal : B::rightIndexDistal),
      MiddlePip(isLeft ? B::leftMiddleProximal : B::rightMiddleProximal),
      MiddleDip(isLeft ? B::leftMiddleIntermediate : B::rightMiddleIntermediate),
      MiddleTip(isLeft ? B::leftMiddleDistal : B::rightMiddleDistal),
      RingPip(isLeft ? B::leftRingProximal : B::rightRingProximal),
      RingDip(isLeft ? B::leftRingIntermediate : B::rightRingIntermediate),
      RingTip(isLeft ? B::leftRingDistal : B::rightRingDistal),
      PinkyPip(isLeft ? B::leftLittleProximal : B::rightLittleProximal),
      PinkyDip(isLeft ? B::leftLittleIntermediate : B::rightLittleIntermediate),
      PinkyTip(isLeft ? B::leftLittleDistal : B::rightLittleDistal),
      ThumbPip(isLeft ? B::leftThumbProximal : B::rightThumbProximal),
      ThumbDip(isLeft ? B::leftThumbIntermediate : B::rightThumbIntermediate),
      ThumbTip(isLeft ? B::leftThumbDistal : B::rightThumbDistal) {}

// Self is deduced as HandValues or const HandValues, so one list serves both the stepping and the
// const ApplyFingers. A new finger track must be added here as well as in the sample Update, or it
// would take samples and never advance.
template <typename Self, typename F>
void HandValues::ForEachFinger(Self& self, F&& f) {
  f(self.IndexPip);
  f(self.IndexDip);
  f(self.IndexTip);
  f(self.MiddlePip);
  f(self.MiddleDip);
  f(self.MiddleTip);
  f(self.RingPip);
  f(self.RingDip);
  f(self.RingTip);
  f(self.PinkyPip);
  f(self.PinkyDip);
  f(self.PinkyTip);
  f(self.ThumbPip);
  f(self.ThumbDip);
  f(self.ThumbTip);
}

namespace {
// For a skipped joint neither the sample nor its time reaches the track.
void AddUnlessUnset(DiscreteRotStruct& track, const velto::Quaternion& sample, float time) {
  // The all-zero quaternion is no rotation; Slerp toward it would shrink the
  // current rotation away.
  if (sample == DataGroups::HandData::kUnset) return;
  track.Add(sample, time);
}
}  // namespace

void HandValues::Update(const DataGroups::HandData& value, float time) {
  AddUnlessUnset(Wrist, value.Wrist, time);
  // Read with the constructor, this sends the index knuckle's rotation to the index proximal bone:
  // for a left hand, IndexFingerMCP goes through IndexPip to leftIndexProximal.
  AddUnlessUnset(IndexPip, value.IndexFingerMCP, time);
  AddUnlessUnset(IndexDip, value.IndexFingerPIP, time);
  AddUnlessUnset(IndexTip, value.IndexFingerDIP, time);
  AddUnlessUnset(MiddlePip, value.MiddleFingerMCP, time);
  AddUnlessUnset(MiddleDip, value.MiddleFingerPIP, time);
  AddUnlessUnset(MiddleTip, value.MiddleFingerDIP, time);
  AddUnlessUnset(RingPip, value.RingFingerMCP, time);
  AddUnlessUnset(RingDip, value.RingFingerPIP, time);
  AddUnlessUnset(RingTip, value.RingFingerDIP, time);
  AddUnlessUnset(PinkyPip, value.PinkyMCP, time);
  AddUnlessUnset(PinkyDip, value.PinkyPIP, time);
  AddUnlessUnset(PinkyTip, value.PinkyDIP, time);
  // The thumb's chain begins at the CMC joint, so its names are offset from the fingers': CMC
  // feeds the proximal bone, MCP the intermediate and IP the distal.
  AddUnlessUnset(ThumbPip, value.ThumbCMC, time);
  AddUnlessUnset(ThumbDip, value.ThumbMCP, time);
  AddUnlessUnset(ThumbTip, value.ThumbIP, time);
}

void HandValues::Update(float time, float stepDuration) {
  // The wrist needs its own call because ForEachFinger leaves it out; it gets the same time and
  // step, which keeps it level with the fingers.
  Wrist.Update(time, stepDuration);
  ForEachFinger(*this, [&](DiscreteRotStruct& t) { t.Update(time, stepDuration); });
}

void HandValues::ApplyFingers(const SceneModel& model) const {
  // Self is const here, so the lambda has to take its track by const reference.
  ForEachFinger(*this, [&](const DiscreteRotStruct& t) { t.ApplyLocal(model); });
}

}  // namespace SDKVelto
