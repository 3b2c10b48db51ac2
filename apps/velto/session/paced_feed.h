// A feed played at the pace it was recorded: each frame's entries are handed
// over once the wall clock has reached the frame's end time (counted from the
// first frame), so that a replay drives another program (--vmc) as the
// session ran. A stop request ends it with the frame it came in.
#pragma once

#include <chrono>
#include <optional>

#include "replay.h"
#include "stop_signal.h"

namespace velto::cli {

// Frames held to the wall clock: Wait(end) returns once `end` seconds have
// passed since the first call, or a stop is requested. A loop that falls
// further behind than maxLagSeconds (a slow avatar load) lets its time slip
// instead of catching up in a rush of frames. `stop` must outlive it.
class WallPace {
 public:
  WallPace(const StopSignal& stop, double maxLagSeconds) : stop_(stop), maxLag_(maxLagSeconds) {}
  void Wait(double end);

 private:
  using Clock = std::chrono::steady_clock;
  const StopSignal& stop_;
  double maxLag_;
  std::optional<Clock::time_point> origin_;
};

class PacedFeed : public FrameFeed {
 public:
  // `inner` and `stop` must outlive the feed; maxLagSeconds: WallPace's.
  PacedFeed(FrameFeed& inner, const StopSignal& stop, double maxLagSeconds = 0.25)
      : inner_(inner), stop_(stop), pace_(stop, maxLagSeconds) {}

  void Deliver(double end, const Apply& apply) override;
  bool Over(double end) override;
  std::optional<double> LastTime() const override { return inner_.LastTime(); }

  // The frame end time a stop ended the feed at.
  std::optional<double> stoppedAt() const { return stoppedAt_; }

 private:
  FrameFeed& inner_;
  const StopSignal& stop_;
  WallPace pace_;
  std::optional<double> stoppedAt_;
};

}  // namespace velto::cli
