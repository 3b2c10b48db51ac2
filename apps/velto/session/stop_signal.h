// What ends a live run, a paced replay or a play with its summary instead of
// killing it.
#pragma once

#include <chrono>

namespace velto::cli {

// SIGINT and SIGTERM, turned into a request to stop while one lives (one at
// a time); a second signal of the same kind ends the process as usual.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool requested() const;
  // What a signal does.
  void Request();
  // Returns at the deadline, or sooner once a stop is requested.
  void WaitUntil(std::chrono::steady_clock::time_point deadline) const;
};

}  // namespace velto::cli
