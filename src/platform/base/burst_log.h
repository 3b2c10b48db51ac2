// Collapses bursts of like log lines, so that a host streaming the same bad
// message 30 times a second gets one line and then a count, not a flood.
// The first line of a kind is written; lines of that kind within `window`
// seconds of it are only counted; the count goes out as
// "<first line> (N more like it)" when the burst ends: at the next line of
// that kind after the window, when more kinds than `kinds` are open and it is
// the oldest, at Expire once its window has passed, or at Flush.
// Not thread-safe: one writer thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace velto {

class BurstLog {
 public:
  using Writer = std::function<void(const std::string& line)>;

  BurstLog(double windowSeconds, size_t kinds, Writer write);
  ~BurstLog() { Flush(); }
  BurstLog(const BurstLog&) = delete;
  BurstLog& operator=(const BurstLog&) = delete;

  // key: what makes lines alike; now: seconds on any clock that does not go
  // back.
  void Report(std::string_view key, std::string line, double now);
  // Ends the bursts whose window has passed by now.
  void Expire(double now);
  // Ends every burst.
  void Flush();

 private:
  struct Burst {
    std::string key, line;
    double start = 0;
    uint64_t more = 0;
  };
  void End(std::deque<Burst>::iterator burst);

  double window_;
  size_t kinds_;
  Writer write_;
  std::deque<Burst> open_;  // oldest first
};

}  // namespace velto
