/*
 * Keeps the open bursts in a queue ordered by first line, writing that line when a burst opens and
 * a count when it ends. Report, Expire and Flush all close bursts through End, which also erases
 * them.
 */
#include "platform/base/burst_log.h"

#include <algorithm>

namespace velto {

BurstLog::BurstLog(double windowSeconds, size_t kinds, Writer write)
    : window_(windowSeconds), kinds_(std::max<size_t>(kinds, 1)), write_(std::move(write)) {}

void BurstLog::End(std::deque<Burst>::iterator burst) {
  if (burst->more > 0) write_(burst->line + " (" + std::to_string(burst->more) + " more like it)");
  open_.erase(burst);
}

void BurstLog::Report(std::string_view key, std::string line, double now) {
  auto it = std::find_if(open_.begin(), open_.end(), [&](const Burst& b) { return b.key == key; });
  if (it != open_.end()) {
    if (now - it->start < window_) {
      ++it->more;
      return;
    }
    End(it);
  }
  if (open_.size() >= kinds_) End(open_.begin());
  write_(line);
  open_.push_back(Burst{std::string(key), std::move(line), now, 0});
}

void BurstLog::Expire(double now) {
  for (auto it = open_.begin(); it != open_.end();) {
    if (now - it->start >= window_) {
      // Erasing from a deque can invalidate its iterators, so the position is kept as an index,
      // which then names the next burst.
      const auto index = it - open_.begin();
      End(it);
      it = open_.begin() + index;
    } else {
      ++it;
    }
  }
}

void BurstLog::Flush() {
  while (!open_.empty()) End(open_.begin());
}

}  // namespace velto
