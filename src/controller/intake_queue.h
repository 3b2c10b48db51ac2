// A bounded queue of host commands between the threads that receive them and
// the module's thread, with one overflow policy for every way in (the C API,
// the live listener): landmark messages go stale, so the oldest of them may
// be dropped to make room; any other command is kept, or refused whole, never
// dropped in silence. Push never waits for the module.
//
// Item needs `int landmark` (0: a command the policy keeps; 1..4: which
// landmark command, see LandmarkKind) and `size_t Bytes() const` (what it
// holds, for the byte cap).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>

namespace SDKVelto {

// Which landmark command (1..4) `object`/`command` is, or 0.
inline int LandmarkKind(std::string_view object, std::string_view command) {
  static constexpr std::array<std::string_view, 4> kLandmarks = {
      "ReceiveFaceLandmark", "ReceivePoseLandmark", "ReceiveLeftHandLandmark",
      "ReceiveRightHandLandmark"};
  if (object != "MainController") return 0;
  for (size_t i = 0; i < kLandmarks.size(); ++i) {
    if (command == kLandmarks[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

template <class Item>
class IntakeQueue {
 public:
  enum class Outcome { Queued, Full, Closed };

  IntakeQueue(size_t capacity, size_t maxBytes) : capacity_(capacity), maxBytes_(maxBytes) {}

  // Makes room by dropping the oldest landmark message of the same command,
  // else the oldest of any landmark command; Full when no landmark message
  // is left to drop (the new one, if a landmark, then counts as dropped).
  // An item above maxBytes is the caller's to refuse first. On Full and
  // Closed, item is left as it was, for the caller to keep or let go.
  Outcome Push(Item& item) {
    std::lock_guard lock(mutex_);
    if (closed_) return Outcome::Closed;
    const size_t bytes = item.Bytes();
    while (items_.size() >= capacity_ || bytes_ + bytes > maxBytes_) {
      if (landmarks_ == 0) {
        if (item.landmark != 0) ++dropped_;
        return Outcome::Full;
      }
      // The oldest landmark messages sit near the front in a steady stream,
      // so these scans are short.
      size_t victim = items_.size();
      if (item.landmark != 0) {
        for (size_t i = 0; i < items_.size(); ++i) {
          if (items_[i].landmark == item.landmark) {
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
    bytes_ += bytes;
    if (item.landmark != 0) ++landmarks_;
    items_.push_back(std::move(item));
    return Outcome::Queued;
  }
  Outcome Push(Item&& item) { return Push(item); }

  // Everything queued, in order; the queue is left empty.
  void TakeAll(std::deque<Item>& out) {
    out.clear();
    std::lock_guard lock(mutex_);
    out.swap(items_);
    bytes_ = 0;
    landmarks_ = 0;
  }

  // Discards what is queued and refuses every later push.
  void Close() {
    std::deque<Item> discarded;
    std::lock_guard lock(mutex_);
    closed_ = true;
    discarded.swap(items_);
    bytes_ = 0;
    landmarks_ = 0;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  // Landmark messages dropped so far.
  uint64_t dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

 private:
  void DropAt(size_t index) {
    bytes_ -= items_[index].Bytes();
    --landmarks_;
    ++dropped_;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  const size_t capacity_;
  const size_t maxBytes_;
  mutable std::mutex mutex_;
  std::deque<Item> items_;
  size_t bytes_ = 0;
  size_t landmarks_ = 0;
  uint64_t dropped_ = 0;
  bool closed_ = false;
};

}  // namespace SDKVelto
