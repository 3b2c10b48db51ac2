// The host-command queue between the host's threads and the module's
// thread, with the overflow policy of the C API: landmark messages go stale
// and may be dropped to make room; every other command is kept or refused,
// never dropped. Push never waits for the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace velto::capi {

struct QueuedCommand {
  std::string object, command, text;
  // 0: a command the policy keeps; 1..4: one of the landmark commands.
  int landmark = 0;
};

// Which landmark command (1..4) `object`/`command` is, or 0.
int LandmarkKind(const std::string& object, const std::string& command);

class IntakeQueue {
 public:
  enum class Outcome { Queued, Full, Closed };

  IntakeQueue(size_t capacity, size_t maxBytes) : capacity_(capacity), maxBytes_(maxBytes) {}

  // Makes room by dropping the oldest landmark message of the same command,
  // else the oldest of any landmark command; Full when no landmark message
  // is left to drop (the new one, if a landmark, then counts as dropped).
  // A text above maxBytes is the caller's to refuse first.
  Outcome Push(QueuedCommand command);
  // Everything queued, in order; the queue is left empty.
  void TakeAll(std::deque<QueuedCommand>& out);
  // Discards what is queued and refuses every later push.
  void Close();

  size_t size() const;
  uint64_t dropped() const;

 private:
  void DropAt(size_t index);

  const size_t capacity_;
  const size_t maxBytes_;
  mutable std::mutex mutex_;
  std::deque<QueuedCommand> items_;
  size_t bytes_ = 0;
  size_t landmarks_ = 0;
  uint64_t dropped_ = 0;
  bool closed_ = false;
};

}  // namespace velto::capi
