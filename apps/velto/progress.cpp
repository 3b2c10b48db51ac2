/*
 * Turns a running count of finished work into a progress display on a stream, with the average
 * rate since construction and the time left at that rate. Each Step works these out afresh from
 * the clock, then either redraws one terminal line in place or, elsewhere, writes a plain line
 * when the tenth reached has changed. Finish ends the terminal line and flushes.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

namespace velto::cli {

// A total below 1 is raised to 1, so Step can divide by it.
Progress::Progress(std::ostream& out, int64_t total, std::string label, bool terminal)
    : out_(out),
      total_(std::max<int64_t>(total, 1)),
      label_(std::move(label)),
      terminal_(terminal) {}

void Progress::Step(int64_t done) {
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
  const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
  char line[160];
  if (terminal_) {
    // Redraw at most ten times a second.
    if (done < total_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::snprintf(line, sizeof line, "\r[%s] %lld/%lld %s  %.1f %s/s  %.0f s left ", bar.c_str(),
                  static_cast<long long>(done), static_cast<long long>(total_), label_.c_str(),
                  rate, label_.c_str(), left);
    out_ << line << std::flush;
    return;
  }
  const int decile = static_cast<int>(fraction * 10);
  // 37 of 100 gives decile 3 and prints 30%; later steps stay silent until 40 are done. The
  // initial -1 lets the first Step print.
  if (decile == lastDecile_) return;
  lastDecile_ = decile;
  std::snprintf(line, sizeof line, "%3d%%  %lld/%lld %s  %.1f %s/s  %.0f s left\n", decile * 10,
                static_cast<long long>(done), static_cast<long long>(total_), label_.c_str(), rate,
                label_.c_str(), left);
  out_ << line << std::flush;
}

void Progress::Finish() {
  if (terminal_) out_ << "\n";
  out_ << std::flush;
}

}  // namespace velto::cli
