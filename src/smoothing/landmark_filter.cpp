/*
 * Cleans up a message's points in two stages, a speed test on raw positions and then one low-pass
 * filter per axis. Process works out the new state in next_ and overwrites the points; Commit
 * swaps that state in. Calling Process again without Commit starts from the same committed state,
 * so a dropped message leaves no trace.
 */
#include "smoothing/landmark_filter.h"

#include <algorithm>
#include <cmath>

namespace SDKVelto {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kMinDt = 0.001;

}  // namespace

// Gives a weight between 0 and 1 for positive hz and dt, nearer 1 as either grows. At 1 Hz and dt
// = 1/30 s, tau is about 0.159 and the weight about 0.17.
double OneEuroFilter::Alpha(double hz, double dt) {
  const double tau = 1.0 / (kTwoPi * hz);
  return 1.0 / (1.0 + tau / dt);
}

double OneEuroFilter::Filter(double x, double dt) {
  if (!started_) {
    started_ = true;
    value_ = x;
    speed_ = 0;
    return x;
  }
  dt = std::max(dt, kMinDt);
  // Speed is measured from the filtered value, not from the previous raw sample. The clamp above
  // keeps this division away from zero.
  const double rawSpeed = (x - value_) / dt;
  speed_ += Alpha(params_.derivativeCutoff, dt) * (rawSpeed - speed_);
  // The absolute value makes both directions count alike. With minCutoff 1, beta 0.5 and speed 4
  // the cutoff is 3 Hz, which at dt = 1/30 s lifts the weight from about 0.17 to 0.39.
  const double cutoff = params_.minCutoff + params_.beta * std::fabs(speed_);
  value_ += Alpha(cutoff, dt) * (x - value_);
  return value_;
}

// Both pointed-to values are copied, so the pointers need not outlive the call.
LandmarkChannel::LandmarkChannel(const velto::OneEuroParams* filter, const double* maxSpeed)
    : filter_(filter != nullptr), reject_(maxSpeed != nullptr) {
  if (filter) params_ = *filter;
  if (maxSpeed) maxSpeed_ = *maxSpeed;
}

void LandmarkChannel::Process(std::vector<velto::Vector4>& points, float time) {
  rejectedNow_ = 0;
  if (!enabled()) return;
  next_ = state_;
  nextStarted_ = started_ && next_.size() == points.size();
  if (!nextStarted_) {
    const OneEuroFilter fresh(params_);
    next_.assign(points.size(), Point{{fresh, fresh, fresh}, {}, false});
  }
  // A clock that runs backwards also gives the minimum step. The 0 for a fresh channel is never
  // divided by, since a first sample returns early.
  const double dt = nextStarted_ ? std::max(static_cast<double>(time) - lastTime_, kMinDt) : 0;
  for (size_t i = 0; i < points.size(); ++i) {
    velto::Vector4& p = points[i];
    Point& s = next_[i];
    const velto::Vector3 raw{p.x, p.y, p.z};
    if (reject_) {
      // A point is held for one message at most: after a hold the next position is accepted at any
      // distance, so a real fast move arrives one message late. With maxSpeed 5 and dt 0.04 the
      // limit is 0.2, and a jump of 0.5 is held once.
      if (nextStarted_ && !s.heldLast) {
        const double dx = static_cast<double>(raw.x) - s.last.x;
        const double dy = static_cast<double>(raw.y) - s.last.y;
        const double dz = static_cast<double>(raw.z) - s.last.z;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) > maxSpeed_ * dt) {
          s.heldLast = true;
          ++rejectedNow_;
          p.x = s.last.x;
          p.y = s.last.y;
          p.z = s.last.z;
        } else {
          s.last = raw;
        }
      } else {
        s.heldLast = false;
        s.last = raw;
      }
    }
    // Runs after the speed test, so a held point feeds its last accepted position to the filters
    // and the jump never enters their speed.
    if (filter_) {
      // A convex mix of finite floats: the result is a finite float again.
      p.x = static_cast<float>(s.axis[0].Filter(p.x, dt));
      p.y = static_cast<float>(s.axis[1].Filter(p.y, dt));
      p.z = static_cast<float>(s.axis[2].Filter(p.z, dt));
    }
  }
  nextTime_ = time;
}

void LandmarkChannel::Commit() {
  if (!enabled()) return;
  // Commit once per Process: a second call would swap the older state back in.
  std::swap(state_, next_);
  started_ = true;
  lastTime_ = nextTime_;
}

}  // namespace SDKVelto
