// Runs a session headlessly against the module on a virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/scene/runtime.h"
#include "session.h"

namespace SDKVelto {
class MainController;
}

namespace velto::cli {

struct ReplayOptions {
  double frameRate = 30;  // frames per second of the virtual loop
  double tail = 0.5;      // seconds run on after the last entry
  // Where host events and the log go as they happen; nullptr: nowhere.
  std::ostream* out = nullptr;
  // Preference store file; empty: an in-memory store, so a replay never
  // touches the user's stored settings.
  std::string preferencesPath;
  // RuntimeConfig::secondaryMotion.
  bool secondaryMotion = true;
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
  // controller, the step's number (from 1) and the engine time the step ran
  // at (its frame's end time).
  std::function<void(const SDKVelto::MainController&, int64_t step, double time)> afterStep;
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

// Entries are taken from the session as they fall due, one ahead of the
// loop; a SessionError from it ends the replay.
ReplaySummary Replay(SessionSource& session, const ReplayOptions& options);
ReplaySummary Replay(const std::vector<SessionEntry>& session, const ReplayOptions& options);

}  // namespace velto::cli
