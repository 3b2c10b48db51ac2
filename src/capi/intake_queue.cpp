/*
 * Buffers commands under one mutex, bounded by item count and by text bytes. When a push does not
 * fit, queued landmark commands are evicted to make room, while ordinary ones stay until TakeAll
 * or Close empties the queue. The byte and landmark totals must change together with the deque,
 * since Push relies on them to decide what fits.
 */
#include "capi/intake_queue.h"

#include <array>
#include <string_view>

namespace velto::capi {

int LandmarkKind(const std::string& object, const std::string& command) {
  static constexpr std::array<std::string_view, 4> kLandmarks = {
      "ReceiveFaceLandmark", "ReceivePoseLandmark", "ReceiveLeftHandLandmark",
      "ReceiveRightHandLandmark"};
  if (object != "MainController") return 0;
  for (size_t i = 0; i < kLandmarks.size(); ++i) {
    if (command == kLandmarks[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The caller must hold the mutex and pass the index of a landmark, because the landmark count is
// lowered unconditionally.
void IntakeQueue::DropAt(size_t index) {
  bytes_ -= items_[index].text.size();
  --landmarks_;
  ++dropped_;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

IntakeQueue::Outcome IntakeQueue::Push(QueuedCommand command) {
  std::lock_guard lock(mutex_);
  if (closed_) return Outcome::Closed;
  while (items_.size() >= capacity_ || bytes_ + command.text.size() > maxBytes_) {
    if (landmarks_ == 0) {
      if (command.landmark != 0) ++dropped_;
      return Outcome::Full;
    }
    // The oldest landmark messages sit near the front in a steady stream,
    // so these scans are short.
    size_t victim = items_.size();
    // The same kind goes first, so a new pose displaces an old pose before any hand; failing that,
    // the oldest landmark goes.
    if (command.landmark != 0) {
      for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].landmark == command.landmark) {
          victim = i;
          break;
        }
      }
    }
    if (victim == items_.size()) {
      for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].landmark != 0) {
          victim = i;
          break;
        }
      }
    }
    DropAt(victim);
  }
  bytes_ += command.text.size();
  if (command.landmark != 0) ++landmarks_;
  items_.push_back(std::move(command));
  return Outcome::Queued;
}

void IntakeQueue::TakeAll(std::deque<QueuedCommand>& out) {
  out.clear();
  std::lock_guard lock(mutex_);
  out.swap(items_);
  bytes_ = 0;
  landmarks_ = 0;
}

void IntakeQueue::Close() {
  // Declared before the lock, so it is destroyed after the mutex is released and freeing the
  // commands holds up no other thread.
  std::deque<QueuedCommand> discarded;
  std::lock_guard lock(mutex_);
  closed_ = true;
  discarded.swap(items_);
  bytes_ = 0;
  landmarks_ = 0;
}

size_t IntakeQueue::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

uint64_t IntakeQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace velto::capi
