// What a live source (the listener, the camera page's server) does with the
// lines it takes, from its receiving thread to the loop's: parses them, with
// the refusals of a bad session line; queues them with the intake queue's
// policy (the oldest landmark messages go stale to make room; another
// command either waits with its sender, or is dropped, counted and told);
// collapses its log lines' bursts and keeps them, capped, for the loop.
//
// Every line taken (blank ones and comments aside) is counted once, by the
// way it came, and ends up refused, stale, dropped or handed over by Take.
// At a stop, once the receiving thread has ended, the source hands over what
// its senders had read but not queued (Keep); those go out within the
// queue's caps over the next Takes, with Pending() true until they have.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller/intake_queue.h"
#include "platform/base/burst_log.h"
#include "platform/base/log.h"
#include "session.h"

namespace velto::cli {

// The steady clock in seconds: the time the sources' burst logs go by.
double SteadySeconds();

struct LiveIntakeOptions {
  size_t queueCapacity = 1024;
  size_t maxQueuedBytes = size_t{64} << 20;
  size_t maxWaitingLogLines = 256;
  // For the line that tells of log lines not logged: "the listener".
  std::string name;
};

struct LiveIntakeStats {
  // Lines taken, by the way they came (the source numbers its ways).
  static constexpr size_t kWays = 2;
  std::array<uint64_t, kWays> lines{};
  uint64_t refused = 0;
  // Landmark messages dropped to make room, as they came, or passed over
  // for a newer one of the same command in the frame that took them.
  uint64_t stale = 0;
  // Other commands dropped: those that could not wait for room, and any
  // that came after the queue closed.
  uint64_t dropped = 0;
};

class LiveIntake {
 public:
  struct Item {
    SessionEntry entry;
    int landmark = 0;
    size_t Bytes() const;
  };

  LiveIntake(LiveIntakeOptions options, SessionReadOptions read);

  // ---- the receiving thread's (the loop's once that thread has ended)

  // Counts the line taken and parses it: nullptr when it is refused (told),
  // blank or a comment.
  std::unique_ptr<Item> Parse(const LineSplitter::Line& line, const std::string& peer,
                              size_t way = 0);
  // A line refused before it could be parsed (a message of the wrong kind,
  // or too long to read): counted as taken and refused, and told.
  void Refuse(std::string_view kind, std::string line, size_t way = 0);
  // Queues `item` (true). A landmark message that finds no room goes stale;
  // another command then waits in `item` if its sender can (false), or is
  // dropped, counted and told.
  bool Push(std::unique_ptr<Item>& item, const std::string& peer, bool canWait);
  // Pushes what waited in `held` again: false, still held, while the queue
  // is full.
  bool Retry(std::unique_ptr<Item>& held, const std::string& peer);

  BurstLog& errors() { return errors_; }
  BurstLog& infos() { return infos_; }
  void Expire(double now);

  // ---- the loop's

  // After the receiving thread has ended: what a sender had read but not
  // queued, the line waiting for room and the whole lines after it, for the
  // Takes to come.
  void Keep(std::unique_ptr<Item>& held, LineSplitter& splitter, const std::string& peer,
            size_t way = 0);
  // The receiving thread has ended and every sender's lines are kept.
  void Stopped();
  bool stopped() const { return stopped_; }

  // The entries that arrived since the last call, in order, and the log
  // lines: at most what the queue holds at once, so that the runtime
  // refuses none. True when senders wait for the room this made.
  bool Take(std::vector<SessionEntry>& entries, std::vector<LogLine>& log);
  // Stopped with entries still to take.
  bool Pending() const;
  LiveIntakeStats stats() const;

 private:
  void Note(LogLevel level, std::string line);
  void Count(size_t way, bool refused);

  LiveIntakeOptions options_;
  SDKVelto::IntakeQueue<Item> queue_;
  std::atomic<int> waiting_{0};  // senders holding a line back

  // The loop's, once the receiving thread has ended.
  bool stopped_ = false;
  std::deque<Item> rest_;
  SDKVelto::IntakeQueue<Item>::Batch taken_;

  mutable std::mutex mutex_;  // guards what follows
  LiveIntakeStats stats_;
  std::vector<LogLine> log_;
  uint64_t logLinesLost_ = 0;

  // The receiving thread's; after the log, which their last lines reach.
  SessionParser parser_;
  BurstLog errors_, infos_;
};

}  // namespace velto::cli
