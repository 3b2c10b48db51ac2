// Runs a session headlessly against the module on a virtual clock.
//
// Every loop (the replay, the player, the viewer, live or from a file) runs
// its frames the same way: before the frame that ends at module time `end`,
// its feed hands over the entries due by then; the frame runs; then the
// loop's outputs see each fixed step and the frame (LoopOutputs). A feed of a
// file takes the entries whose t has come; a live feed waits for the wall
// clock to reach `end` and takes what arrived, stamped `end`, so that its
// recording replays frame for frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/scene/runtime.h"
#include "session.h"

namespace SDKVelto {
class MainController;
}

namespace velto::cli {

// Where a loop's frames take their entries from.
class FrameFeed {
 public:
  using Apply = std::function<void(const SessionEntry&)>;
  virtual ~FrameFeed() = default;
  // Before the frame that ends at module time `end`: every entry due by then,
  // in order, through apply. Throws SessionError at a malformed line.
  virtual void Deliver(double end, const Apply& apply) = 0;
  // After that frame: whether the session is over.
  virtual bool Over(double end) = 0;
  // The session's last time, when known before it runs (for progress).
  virtual std::optional<double> LastTime() const { return std::nullopt; }
};

// A session's entries as their times come (a line at time t goes in before
// the steps due at t), then `tail` seconds more; an end line ends it at its
// time instead. Entries are read one ahead of the loop.
class SessionFeed : public FrameFeed {
 public:
  SessionFeed(SessionSource& source, double tail) : source_(source), tail_(tail) {}
  void Deliver(double end, const Apply& apply) override;
  bool Over(double end) override;
  std::optional<double> LastTime() const override { return source_.LastTime(); }

 private:
  SessionSource& source_;
  double tail_;
  bool started_ = false;
  std::optional<SessionEntry> next_;
  double lastT_ = 0;
  std::optional<double> endLine_;
};

// What one of a loop's outputs sees. A sender of the avatar's motion to
// other programs is one, given to every loop alike (the viewer's, the
// replay's and through it the player's).
struct LoopOutputs {
  // After every fixed step, once the rig has evaluated it: the controller,
  // the step's number (from 1) and its own engine time (Runtime::StepTime).
  std::function<void(const SDKVelto::MainController&, int64_t step, double time)> afterStep;
  // After every frame.
  std::function<void(Runtime&)> afterFrame;
};

// Runs a loop's frames: the feed's entries, the frame, the outputs in their
// order. The runtime and the controller must outlive it.
class FrameLoop {
 public:
  FrameLoop(Runtime& runtime, const SDKVelto::MainController& controller, FrameFeed& feed,
            std::vector<LoopOutputs> outputs);
  ~FrameLoop();
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;

  // One frame of dt seconds that ends at module time `end`, its entries
  // through apply (ApplySessionEntry when empty). Returns false once the
  // feed says the session is over.
  bool Run(double dt, double end, const FrameFeed::Apply& apply = {});

 private:
  void AddStepHook();
  void StepHook();

  Runtime& runtime_;
  const SDKVelto::MainController& controller_;
  FrameFeed& feed_;
  std::vector<LoopOutputs> outputs_;
  Runtime::HookId stepHook_ = 0;
  Ref<Component> rig_;  // the rig the step hook runs after
};

struct ReplayOptions {
  using StepFn = std::function<void(const SDKVelto::MainController&, int64_t step, double time)>;

  double frameRate = 30;  // frames per second of the virtual loop
  double tail = 0.5;      // seconds run on after the last entry
  // Where host events and the log go as they happen; nullptr: nowhere.
  std::ostream* out = nullptr;
  // Preference store file; empty: an in-memory store, so a replay never
  // touches the user's stored settings.
  std::string preferencesPath;
  // RuntimeConfig::secondaryMotion.
  bool secondaryMotion = true;
  // RuntimeConfig::motionQuality.
  MotionQualityConfig motionQuality;
  // Called after every frame with the frame's end time (for dumps).
  std::function<void(double)> afterFrame;
  // Called once the scene is built, before the first frame, and after every
  // frame with the runtime (the player renders there).
  std::function<void(Runtime&)> onStart;
  std::function<void(Runtime&)> onFrame;
  // Frames the replay will run, before the first; called only when the
  // session knows its last time in advance (for progress).
  std::function<void(int64_t)> onFrameCount;
  // Called after every fixed step, once the rig has evaluated it, with the
  // controller, the step's number (from 1) and its own engine time
  // (Runtime::StepTime).
  StepFn afterStep;
  // More outputs, after those above.
  std::vector<LoopOutputs> outputs;
};

struct ReplaySummary {
  // Lines kept of the failures and of the events; the counts go on.
  static constexpr size_t kKeptLines = 1000;

  uint64_t commandsDelivered = 0;
  uint64_t commandFailures = 0;  // commands that ended in a failure
  // Avatar loads whose avatar-loaded event said status 0 or -1, except
  // those replaced by a later load before they were ready.
  uint64_t loadFailures = 0;
  uint64_t loadsReplaced = 0;
  uint64_t stepFailures = 0;
  int64_t steps = 0;
  int64_t frames = 0;
  uint64_t failureLines = 0;
  uint64_t hostEvents = 0;
  // The first kKeptLines of each: every error line logged, plus one line for
  // each load refused for want of a file (which logs no error of its own).
  std::vector<std::string> failures;
  std::vector<std::string> events;  // the host events, as printed

  // Commands that failed, failed avatar loads among them.
  uint64_t Failed() const { return commandFailures + loadFailures; }
  // Nothing failed and no error was logged.
  bool Clean() const { return Failed() + stepFailures + failureLines == 0; }
};

// What one entry does to a running runtime: a command is posted, a screen
// line resizes the screen, a touch line replaces the touch snapshot (a
// refused one is logged).
void ApplySessionEntry(Runtime& runtime, const SessionEntry& entry);

// Makes the loaded avatar the controller's default model, so SetHairColor
// shows on it; nothing when no avatar is loaded.
void UseAvatarAsHairTarget(Runtime& runtime);

// Frames of 1 / frameRate seconds, frame k ending at k / frameRate, until the
// feed says the session is over; a SessionError from it ends the replay.
ReplaySummary Replay(FrameFeed& feed, const ReplayOptions& options);
// The session through a SessionFeed with options.tail.
ReplaySummary Replay(SessionSource& session, const ReplayOptions& options);
ReplaySummary Replay(const std::vector<SessionEntry>& session, const ReplayOptions& options);

}  // namespace velto::cli
