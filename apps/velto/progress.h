// Progress of long work: a bar on a terminal, plain lines otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace velto::cli {

class Progress {
 public:
  // total: units of work (frames); label: what they are.
  Progress(std::ostream& out, int64_t total, std::string label, bool terminal);
  void Step(int64_t done);
  void Finish();

 private:
  std::ostream& out_;
  int64_t total_;
  std::string label_;
  bool terminal_;
  int lastDecile_ = -1;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace velto::cli
