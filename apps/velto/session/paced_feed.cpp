/*
 * Holds frames back until the wall clock reaches their end times, then passes them to the inner
 * feed, until a stop is requested.
 */
#include "paced_feed.h"

namespace velto::cli {

void WallPace::Wait(double end) {
  if (!origin_) origin_ = Clock::now();
  const Clock::time_point due =
      *origin_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(end));
  stop_.WaitUntil(due);
  const Clock::time_point now = Clock::now();
  // With a limit of 0.25, a frame 1 s late moves the origin 1 s on, so later frames keep their
  // normal spacing.
  if (now - due > std::chrono::duration<double>(maxLag_)) *origin_ += now - due;
}

void PacedFeed::Deliver(double end, const Apply& apply) {
  pace_.Wait(end);
  inner_.Deliver(end, apply);
}

bool PacedFeed::Over(double end) {
  if (stop_.requested()) {
    if (!stoppedAt_) stoppedAt_ = end;
    return true;
  }
  return inner_.Over(end);
}

}  // namespace velto::cli
