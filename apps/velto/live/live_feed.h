// A loop fed live: frames of a fixed length, paced by the wall clock, each
// delivering what arrived while it was due, stamped with the frame's end
// time, and recorded so. A recording thus replays frame for frame: its lines
// fall due in the frames that delivered them, and its end line ends the
// replay where the live run stopped.
//
// A stop (SIGINT, SIGTERM) stops the listener before the next frame takes
// what arrived, so that frame and, where the queue's caps need them, a few
// more without waiting deliver and record every line the listener took. A
// run that ends otherwise (the viewer's window closed) counts what was left
// undelivered.
#pragma once

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "live_listener.h"
#include "paced_feed.h"
#include "replay.h"
#include "session.h"
#include "stop_signal.h"

namespace velto::cli {

struct LiveFeedOptions {
  // Where the recording goes (nullptr: none) and its name, for messages.
  std::ostream* record = nullptr;
  std::string recordName;
  // How far the loop may fall behind the wall clock (WallPace).
  double maxLagSeconds = 0.25;
};

class LiveFeed : public FrameFeed {
 public:
  // The source and the stop signal must outlive the feed.
  LiveFeed(LiveSource& source, const StopSignal& stop, LiveFeedOptions options = {});

  // An input of the program itself (the viewer's mouse, keys, window size),
  // delivered and recorded with the next frame, before what arrived.
  void AddLocal(SessionEntry entry);
  // Waits until the wall clock reaches `end` (from the first frame's start)
  // or a stop is requested, then delivers.
  void Deliver(double end, const Apply& apply) override;
  // After the frame that delivered the last lines of a stop; the recording
  // is finished then.
  bool Over(double end) override;
  // Stops the source, if a stop has not, counting what it still had as
  // undelivered; writes the end line at `end` and flushes the recording.
  // Only the first call counts.
  void Finish(double end);

  // Lines of the source delivered, and left undelivered by Finish; the
  // program's own inputs delivered.
  uint64_t delivered() const { return delivered_; }
  uint64_t undelivered() const { return undelivered_; }
  uint64_t localDelivered() const { return localDelivered_; }

 private:
  void Record(const SessionEntry& entry);
  void FlushRecording();
  void StopListening();

  LiveSource& source_;
  const StopSignal& stop_;
  LiveFeedOptions options_;
  WallPace pace_;
  std::vector<SessionEntry> local_, arrived_;
  std::vector<LogLine> log_;
  uint64_t delivered_ = 0, undelivered_ = 0, localDelivered_ = 0;
  bool recordFailed_ = false;
  bool stopped_ = false;  // the source, before a delivery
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
  // Lines refused as malformed.
  virtual uint64_t Refused() const = 0;
  // Nothing refused, dropped or lost, and no connection turned away.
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
  // idleTimeout: ListenOptions::idleTimeoutSeconds.
  LiveSession(const std::string& address, const std::string& recordPath, double frameRate,
              double idleTimeout, std::ostream& out);
  ~LiveSession() override;

  LiveFeed& feed() override { return feed_; }
  void Stop() override { listener_.Stop(); }
  // "live: 1205 lines taken (1100 over udp, 105 over tcp): 1200 delivered,
  // 5 refused, ...": the figures after the colon add up to the lines taken.
  std::string Summary() const override;
  uint64_t Refused() const override;
  bool Clean() const override;

 private:
  LiveListener listener_;
  std::unique_ptr<std::ofstream> record_;
  StopSignal stop_;
  LiveFeed feed_;
};

}  // namespace velto::cli
