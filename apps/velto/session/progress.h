// Progress of long work: a bar on a terminal, plain lines otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <utility>

namespace velto::cli {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // total: units of work (frames); label: what they are.
  Progress(std::ostream& out, int64_t total, std::string label, bool terminal,
           Clock::time_point start = Clock::now());
  // done: units finished so far. The rate shown, and the time left from it,
  // is that of the last few seconds, so it follows a run that slows down or
  // speeds up.
  void Step(int64_t done) { Step(done, Clock::now()); }
  void Step(int64_t done, Clock::time_point now);
  void Finish();

 private:
  std::ostream& out_;
  int64_t total_;
  std::string label_;
  bool terminal_;
  int lastDecile_ = -1;
  Clock::time_point lastDraw_{};
  std::deque<std::pair<Clock::time_point, int64_t>> samples_;  // (when, done), oldest first
};

}  // namespace velto::cli
