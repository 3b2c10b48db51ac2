// Per-channel treatment of landmark coordinates before they reach a solver:
// rejection of single-frame jumps, then the One Euro filter (a first-order
// low-pass whose cutoff rises with the point's filtered speed). Both are
// options (velto::MotionQualityConfig), off by default.
//
// Only samples the intake has accepted come here: a message that is refused
// (too few points, a non-finite coordinate, a failing solver) must not move
// the state, so Process works on a copy that Commit keeps and a refused
// message simply never commits. State is kept in double, so it stays finite
// for any finite float input and any parameter in range; a time step below
// 1 ms (two messages at once) counts as 1 ms.
#pragma once

#include <cstddef>
#include <vector>

#include "math/vector.h"
#include "platform/scene/motion_config.h"

namespace SDKVelto {

// One scalar One Euro filter.
class OneEuroFilter {
 public:
  explicit OneEuroFilter(const velto::OneEuroParams& params = {}) : params_(params) {}

  // The filtered value of x at `dt` seconds after the previous sample; the
  // first sample passes unchanged. x must be finite.
  double Filter(double x, double dt);
  void Reset() { started_ = false; }
  bool started() const { return started_; }

  // The smoothing factor of a first-order low-pass of cutoff `hz` over dt.
  static double Alpha(double hz, double dt);

 private:
  velto::OneEuroParams params_;
  bool started_ = false;
  double value_ = 0;
  double speed_ = 0;
};

class LandmarkChannel {
 public:
  LandmarkChannel() = default;
  // filter / maxSpeed: null for off.
  LandmarkChannel(const velto::OneEuroParams* filter, const double* maxSpeed);

  bool enabled() const { return filter_ || reject_; }

  // Rejects jumps and filters x, y and z of `points` in place, for a message
  // at tracker time `time`. The state moves only on Commit. A point count
  // other than the previous message's starts the channel afresh.
  void Process(std::vector<velto::Vector4>& points, float time);
  void Commit();

  // Points held back by the last Process (for tests and the benchmark).
  size_t rejected() const { return rejectedNow_; }

 private:
  struct Point {
    OneEuroFilter axis[3];
    velto::Vector3 last;  // the last accepted raw position
    bool heldLast = false;
  };

  bool filter_ = false;
  bool reject_ = false;
  velto::OneEuroParams params_;
  double maxSpeed_ = 0;

  std::vector<Point> state_, next_;
  bool started_ = false, nextStarted_ = false;
  float lastTime_ = 0, nextTime_ = 0;
  size_t rejectedNow_ = 0;
};

}  // namespace SDKVelto
