#include "platform/base/burst_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto {
namespace {

struct Written {
  std::vector<std::string> lines;
  BurstLog::Writer writer() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

// Several kinds open at once: interleaved bursts each collapse, and each
// count goes out when its own window has passed.
TEST(BurstLog, InterleavedKindsCollapseApartAndExpireOnTheirOwnWindow) {
  Written w;
  BurstLog log(1.0, 4, w.writer());
  for (int i = 0; i < 10; ++i) {
    log.Report("a", "A " + std::to_string(i), 0.1 * i);
    log.Report("b", "B " + std::to_string(i), 0.1 * i + 0.05);
  }
  EXPECT_EQ(w.lines, (std::vector<std::string>{"A 0", "B 0"}));
  log.Expire(0.99);
  EXPECT_EQ(w.lines.size(), 2u) << "both windows still open";
  log.Expire(1.0);
  EXPECT_EQ(w.lines.back(), "A 0 (9 more like it)");
  log.Expire(1.06);
  log.Report("a", "A again", 1.2);  // a new burst of a
  EXPECT_EQ(w.lines, (std::vector<std::string>{"A 0", "B 0", "A 0 (9 more like it)",
                                               "B 0 (9 more like it)", "A again"}));
  log.Flush();
  EXPECT_EQ(w.lines.size(), 5u) << "a burst of one has no count";
}

// One kind at a time (the runtime's failures): a different line ends the
// burst before it, and the same line after the window starts a new one.
TEST(BurstLog, OneKindAtATimeEndsABurstAtADifferentLine) {
  Written w;
  {
    BurstLog log(1.0, 1, w.writer());
    log.Report("x", "x", 0);
    log.Report("x", "x", 0.5);
    log.Report("y", "y", 0.6);
    log.Report("y", "y", 0.7);
    log.Report("y", "y", 1.6);
    log.Report("y", "y", 1.7);
  }
  EXPECT_EQ(w.lines, (std::vector<std::string>{"x", "x (1 more like it)", "y", "y (1 more like it)",
                                               "y", "y (1 more like it)"}));
}

}  // namespace
}  // namespace velto
