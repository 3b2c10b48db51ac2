// A loop fed live: frames of a fixed length, paced by the wall clock, each
// delivering what arrived while it was due, stamped with the frame's end
// time, and recorded so. A recording thus replays frame for frame: its lines
// fall due in the frames that delivered them, and its end line ends the
// replay where the live run stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "live_listener.h"
#include "replay.h"
#include "session.h"

namespace velto::cli {

// SIGINT and SIGTERM, turned into a request to stop while one lives (one at
// a time); a second signal of the same kind ends the process as usual.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool requested() const;
  // What a signal does.
  void Request();
  // Returns at the deadline, or sooner once a stop is requested.
  void WaitUntil(std::chrono::steady_clock::time_point deadline) const;
};

struct LiveFeedOptions {
  // Where the recording goes (nullptr: none) and its name, for messages.
  std::ostream* record = nullptr;
  std::string recordName;
  // How far the loop may fall behind the wall clock (a slow avatar load)
  // before its time slips instead of catching up in a rush of frames.
  double maxLagSeconds = 0.25;
};

class LiveFeed : public FrameFeed {
 public:
  // What arrived since the last call, in order, and the receiver's log lines.
  using Take = std::function<void(std::vector<SessionEntry>&, std::vector<LogLine>&)>;

  // The listener and the stop signal must outlive the feed.
  LiveFeed(LiveListener& listener, const StopSignal& stop, LiveFeedOptions options = {});
  LiveFeed(Take take, const StopSignal& stop, LiveFeedOptions options = {});

  // An input of the program itself (the viewer's mouse, keys, window size),
  // delivered and recorded with the next frame, before what arrived.
  void AddLocal(SessionEntry entry);
  // Waits until the wall clock reaches `end` (from the first frame's start)
  // or a stop is requested, then delivers.
  void Deliver(double end, const Apply& apply) override;
  // Once a stop is requested; the recording is finished then.
  bool Over(double end) override;
  // Writes the end line at `end` and flushes the recording; only the first
  // call counts.
  void Finish(double end);

  uint64_t delivered() const { return delivered_; }

 private:
  void Record(const SessionEntry& entry);
  void FlushRecording();

  Take take_;
  const StopSignal& stop_;
  LiveFeedOptions options_;
  std::optional<std::chrono::steady_clock::time_point> origin_;
  std::vector<SessionEntry> local_, arrived_;
  std::vector<LogLine> log_;
  uint64_t delivered_ = 0;
  bool recordFailed_ = false;
  bool finished_ = false;
};

// What a loop fed live needs of its input, whichever way the lines come.
class LiveInput {
 public:
  virtual ~LiveInput() = default;
  virtual LiveFeed& feed() = 0;
  // Stops receiving; the summary line after that.
  virtual void Stop() = 0;
  virtual std::string Summary() const = 0;
  // Nothing refused, dropped or lost.
  virtual bool Clean() const = 0;
};

// The recording of a live run, opened, with a first comment line; nullptr
// for an empty path. Throws velto::Error.
std::unique_ptr<std::ofstream> OpenLiveRecording(const std::string& path, double frameRate);

// What `--listen ADDR [--record FILE]` sets up for a loop: the listener,
// started, with its addresses printed to `out`; the recording; the stop
// signal; the feed. Throws velto::Error.
class LiveSession : public LiveInput {
 public:
  LiveSession(const std::string& address, const std::string& recordPath, double frameRate,
              std::ostream& out);
  ~LiveSession() override;

  LiveFeed& feed() override { return feed_; }
  void Stop() override { listener_.Stop(); }
  // "live: 1200 lines taken (1100 over udp, 100 over tcp), 0 refused, ...".
  std::string Summary() const override;
  bool Clean() const override;

 private:
  LiveListener listener_;
  std::unique_ptr<std::ofstream> record_;
  StopSignal stop_;
  LiveFeed feed_;
};

}  // namespace velto::cli
