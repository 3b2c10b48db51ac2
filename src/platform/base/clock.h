// The tracker clock: 100 ns ticks from a monotonic source. It is injected, so
// tests and replays run on a ManualClock and repeat exactly.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>

namespace velto {

inline constexpr int64_t kTicksPerSecond = 10'000'000;

// Seconds -> ticks, rounded to the nearest tick.
inline int64_t SecondsToTicks(double seconds) {
  return static_cast<int64_t>(std::llround(seconds * static_cast<double>(kTicksPerSecond)));
}

class Clock {
 public:
  virtual ~Clock() = default;
  // Never goes backwards. The origin is arbitrary: only differences count.
  virtual int64_t NowTicks() const = 0;
};

// The steady clock of the system; unaffected by changes of the wall clock.
class MonotonicClock final : public Clock {
 public:
  int64_t NowTicks() const override {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, kTicksPerSecond>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// Virtual time: moves only when told to (by the runtime or a test).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t startTicks = 0) : ticks_(startTicks) {}
  int64_t NowTicks() const override { return ticks_; }
  // Negative amounts are ignored: the clock is monotonic.
  void Advance(int64_t ticks) {
    if (ticks > 0) ticks_ += ticks;
  }
  void AdvanceSeconds(double seconds) { Advance(SecondsToTicks(seconds)); }

 private:
  int64_t ticks_;
};

}  // namespace velto
