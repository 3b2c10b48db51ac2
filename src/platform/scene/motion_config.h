// Options for the quality of the tracked motion: a filter on landmark
// coordinates, rejection of single-frame jumps and easing to the rest pose
// once tracking is lost. All off by default; off, the motion is exactly what
// it is without them. The module applies them (controller/motion_quality.h);
// the runtime only carries and checks them.
//
// A channel is one kind of landmark message: the face, the pose's world
// points, and the hands (each hand with a state of its own, both with the
// hand's settings). Coordinates are the message's own: normalised image
// units for face and hands, metres for pose world points.
#pragma once

namespace velto {

// The One Euro filter's parameters. Ranges are checked at creation.
struct OneEuroParams {
  // Cutoff frequency at rest, in Hz, in [0.001, 1000]: lower is smoother
  // and lags more while the point is still.
  double minCutoff = 1.0;
  // Speed coefficient (beta), in [0, 1000]: how much the cutoff rises with
  // the point's filtered speed (per unit per second), so that fast motion
  // lags less.
  double beta = 0.0;
  // Cutoff of the speed estimate, in Hz, in [0.001, 1000].
  double derivativeCutoff = 1.0;
};

struct MotionQualityConfig {
  // The One Euro filter on every point's x, y and z (visibility untouched),
  // per channel.
  // Face and hands: a low cutoff at rest, so that a tracker running at a
  // few frames a second (a browser's CPU inference) still sees its noise
  // halved, and a high beta, so that a moving point opens the filter up
  // within a message or two. The tracker's pose world points come smoothed
  // already.
  bool filter = false;
  OneEuroParams faceFilter{0.3, 120.0, 1.0};
  OneEuroParams poseFilter{1.5, 10.0, 1.0};
  OneEuroParams handFilter{0.5, 60.0, 1.0};

  // A point whose move since the channel's previous message is faster than
  // the channel's bound, in its units per second, in (0, 1e6], keeps its
  // previous position for that message; a second such message in a row is
  // taken (the point did move).
  bool rejectJumps = false;
  double faceMaxSpeed = 0.75;
  double poseMaxSpeed = 3.0;
  double handMaxSpeed = 1.0;

  // Once a channel has had no message for lossTimeout seconds (tracker
  // clock, in [0.05, 60]), what it drives eases to the rest pose over
  // lossEaseSeconds (in [0, 60]); when messages return it follows them
  // again, turning at most resumeSpeed degrees per second (in [1, 100000])
  // until it has caught up.
  bool lossEasing = false;
  double lossTimeout = 1.0;
  double lossEaseSeconds = 1.0;
  double resumeSpeed = 90.0;
};

// Throws velto::Error naming the first value outside its range (NaN is
// outside every range).
void CheckMotionQualityConfig(const MotionQualityConfig& config);

}  // namespace velto
