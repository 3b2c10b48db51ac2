// A bounded queue of host commands between the threads that receive them and
// the module's thread, with one overflow policy for every way in (the C API,
// the live listener): landmark messages go stale, so the oldest of them may
// be dropped to make room; any other command is kept, or refused whole, never
// dropped in silence. Push never waits for the module.
//
// What a frame takes is coalesced: of the landmark messages of one command
// (face, pose, each hand) only the newest is handed over, at its own place
// among the other commands; the older ones count as dropped, as those
// dropped to make room do. Only the newest can reach the avatar, and solving
// the others would cost a flood its frame rate. Nothing is reordered, so a
// command sees no landmark message the host sent after it; at most it sees
// the state of the frame before, where an older message of the same command
// would have been.
//
// Storage is kept: the queue is a ring of slots and a Batch is another, the
// two swapped at every take. A push swaps the item with a free slot, so the
// pusher gets that slot's buffers back to fill next time (outside the lock),
// and once both rings have grown to the most that waited at once (never
// beyond the capacity) nothing is allocated.
//
// Item needs `int landmark` (0: a command the policy keeps; 1..kMaxLandmarkKind:
// which landmark command, see LandmarkKind), `size_t Bytes() const` (what it
// holds, for the byte cap) and to be swappable. An item that keeps buffers
// from one use to the next also has `size_t Retained() const` (the bytes
// they hold) and `void Release()` (lets them go); a ring keeps at most the
// byte cap of them.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace SDKVelto {

inline constexpr int kMaxLandmarkKind = 4;

// Which landmark command (1..4) `object`/`command` is, or 0.
inline int LandmarkKind(std::string_view object, std::string_view command) {
  static constexpr std::array<std::string_view, kMaxLandmarkKind> kLandmarks = {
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

  // What one take hands over, in order; its slots go back to the queue at
  // the next take.
  class Batch {
   public:
    using iterator = typename std::vector<Item>::iterator;
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.begin() + static_cast<std::ptrdiff_t>(count_); }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Item& operator[](size_t i) { return items_[i]; }

   private:
    friend class IntakeQueue;
    std::vector<Item> items_;
    size_t count_ = 0;
  };

  IntakeQueue(size_t capacity, size_t maxBytes) : capacity_(capacity), maxBytes_(maxBytes) {}

  // Makes room by dropping the oldest landmark message of the same command,
  // else the oldest of any landmark command; Full when no landmark message
  // is left to drop (the new one, if a landmark, then counts as dropped).
  // An item above maxBytes is the caller's to refuse first. Queued swaps
  // `item` with a free slot: it comes back holding that slot's old contents
  // (buffers to reuse, or nothing). On Full and Closed it is left as it
  // was, for the caller to keep or let go.
  Outcome Push(Item& item) {
    std::lock_guard lock(mutex_);
    if (closed_) return Outcome::Closed;
    const size_t bytes = item.Bytes();
    const int landmark = item.landmark;
    while (count_ >= capacity_ || bytes_ + bytes > maxBytes_) {
      if (landmarks_ == 0) {
        if (landmark != 0) dropped_.fetch_add(1, std::memory_order_relaxed);
        return Outcome::Full;
      }
      // The oldest landmark messages sit near the front in a steady stream,
      // so these scans are short.
      size_t victim = count_;
      if (landmark != 0) {
        for (size_t i = 0; i < count_; ++i) {
          if (At(i).landmark == landmark) {
            victim = i;
            break;
          }
        }
      }
      if (victim == count_) {
        for (size_t i = 0; i < count_; ++i) {
          if (At(i).landmark != 0) {
            victim = i;
            break;
          }
        }
      }
      DropAt(victim);
    }
    if (count_ == ring_.size()) Grow();
    std::swap(At(count_), item);
    ++count_;
    bytes_ += bytes;
    if (landmark != 0) ++landmarks_;
    return Outcome::Queued;
  }
  Outcome Push(Item&& item) { return Push(item); }

  // Everything queued, in order, coalesced; the queue is left empty and
  // takes the batch's earlier slots. The caller is the only one to use
  // `out` (its frame's thread).
  void TakeAll(Batch& out) {
    Recycle(out);
    size_t head = 0;
    {
      std::lock_guard lock(mutex_);
      out.items_.swap(ring_);
      out.count_ = count_;
      head = head_;
      head_ = 0;
      count_ = 0;
      bytes_ = 0;
      landmarks_ = 0;
    }
    // Outside the lock: senders go on pushing meanwhile.
    std::rotate(out.items_.begin(), out.items_.begin() + static_cast<std::ptrdiff_t>(head),
                out.items_.end());
    Coalesce(out);
  }

  // Discards what is queued and refuses every later push.
  void Close() {
    std::vector<Item> discarded;
    std::lock_guard lock(mutex_);
    closed_ = true;
    discarded.swap(ring_);
    head_ = 0;
    count_ = 0;
    bytes_ = 0;
    landmarks_ = 0;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Landmark messages dropped so far: to make room, as they came, or passed
  // over for a newer one in the frame that took them.
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  static constexpr bool kReuses = requires(Item& i) {
    { i.Retained() } -> std::convertible_to<size_t>;
    i.Release();
  };

  Item& At(size_t i) { return ring_[(head_ + i) % ring_.size()]; }

  // Only while the queue warms up: the ring is full and below capacity.
  void Grow() {
    std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
    head_ = 0;
    ring_.emplace_back();
  }

  // The slots before `index` move up one, keeping their buffers; the front
  // slot, now holding the dropped item, becomes the ring's last free one.
  void DropAt(size_t index) {
    Item& dropped = At(index);
    bytes_ -= dropped.Bytes();
    --landmarks_;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    for (size_t i = index; i > 0; --i) std::swap(At(i), At(i - 1));
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }

  // Walks back from the newest: a landmark message of a command already
  // seen is stale. The kept ones close up in order.
  void Coalesce(Batch& out) {
    uint32_t seen = 0;
    uint64_t stale = 0;
    std::vector<Item>& items = out.items_;
    for (size_t i = out.count_; i-- > 0;) {
      const int kind = items[i].landmark;
      if (kind <= 0 || kind > kMaxLandmarkKind) continue;
      const uint32_t bit = uint32_t{1} << static_cast<unsigned>(kind);
      if (seen & bit) {
        items[i].landmark = -1;  // marked for the pass below
        ++stale;
      }
      seen |= bit;
    }
    if (stale == 0) return;
    size_t kept = 0;
    for (size_t i = 0; i < out.count_; ++i) {
      if (items[i].landmark < 0) continue;
      if (kept != i) std::swap(items[kept], items[i]);
      ++kept;
    }
    out.count_ = kept;
    dropped_.fetch_add(stale, std::memory_order_relaxed);
  }

  // A ring keeps buffers up to the byte cap; past it, those above their
  // share (the cap over the capacity) go.
  void Recycle(Batch& out) {
    out.count_ = 0;
    if constexpr (kReuses) {
      size_t held = 0;
      for (const Item& i : out.items_) held += i.Retained();
      if (held <= maxBytes_) return;
      const size_t share = maxBytes_ / capacity_;
      for (Item& i : out.items_) {
        if (i.Retained() > share) i.Release();
      }
    }
  }

  const size_t capacity_;
  const size_t maxBytes_;
  mutable std::mutex mutex_;
  std::vector<Item> ring_;
  size_t head_ = 0;   // the oldest item's slot
  size_t count_ = 0;  // items from head_ on, wrapping
  size_t bytes_ = 0;
  size_t landmarks_ = 0;
  std::atomic<uint64_t> dropped_{0};
  bool closed_ = false;
};

}  // namespace SDKVelto
