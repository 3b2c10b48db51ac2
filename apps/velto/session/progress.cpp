/*
 * Shows the progress of long work with a rate taken from recent samples, so the estimate follows
 * changes in speed. Each Step first updates the sample queue, then works out rate and time left,
 * and last decides whether to draw. Callers pass the time in, and it should come from the same
 * clock as the start time and not run backwards.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

namespace velto::cli {

namespace {

// The rate is measured over this much of the recent past, from samples taken
// at most this often.
constexpr auto kWindow = std::chrono::seconds(3);
constexpr auto kSampleEvery = std::chrono::milliseconds(100);

}  // namespace

Progress::Progress(std::ostream& out, int64_t total, std::string label, bool terminal,
                   Clock::time_point start)
    : out_(out),
      total_(std::max<int64_t>(total, 1)),
      label_(std::move(label)),
      terminal_(terminal) {
  // This sample of zero work at the start keeps the queue from ever being empty, which Step relies
  // on when it reads back() and front().
  samples_.emplace_back(start, 0);
}

void Progress::Step(int64_t done, Clock::time_point now) {
  if (now - samples_.back().first >= kSampleEvery) samples_.emplace_back(now, done);
  // The oldest sample kept is the last one at least a window old.
  while (samples_.size() > 2 && now - samples_[1].first >= kWindow) samples_.pop_front();
  // With samples every 0.1 s and now at 5.0 s, the one at 2.0 s is in front, because the next, at
  // 2.1 s, is not yet 3 s old. The rate is the work done since then over 3 s.
  const double span = std::chrono::duration<double>(now - samples_.front().first).count();
  const double rate = span > 0 ? static_cast<double>(done - samples_.front().second) / span : 0;
  const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
  char left[32] = "";
  // The estimate is left out once the work is done or while no rate is known, which also avoids
  // dividing by zero.
  if (done < total_ && rate > 0) {
    std::snprintf(left, sizeof left, "  %.0f s left", static_cast<double>(total_ - done) / rate);
  }
  char line[192];
  if (terminal_) {
    // Redraw at most ten times a second.
    if (done < total_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::snprintf(line, sizeof line, "\r[%s] %lld/%lld %s  %.1f %s/s%s ", bar.c_str(),
                  static_cast<long long>(done), static_cast<long long>(total_), label_.c_str(),
                  rate, label_.c_str(), left);
    // A redraw can be shorter than the last, as when the time left disappears; the escape clears
    // what remains of the old line.
    out_ << line << "\033[K" << std::flush;
    return;
  }
  // Rounded down: 37 of 100 gives 3, shown as 30%.
  const int decile = static_cast<int>(fraction * 10);
  if (decile == lastDecile_) return;
  lastDecile_ = decile;
  std::snprintf(line, sizeof line, "%3d%%  %lld/%lld %s  %.1f %s/s%s\n", decile * 10,
                static_cast<long long>(done), static_cast<long long>(total_), label_.c_str(), rate,
                label_.c_str(), left);
  out_ << line << std::flush;
}

void Progress::Finish() {
  if (terminal_) out_ << "\n";
  out_ << std::flush;
}

}  // namespace velto::cli
