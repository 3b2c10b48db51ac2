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
  // Called after every frame with the frame's end time (for dumps).
  std::function<void(double)> afterFrame;
  // Called once the scene is built, before the first frame, and after every
  // frame with the runtime (the player renders there).
  std::function<void(Runtime&)> onStart;
  std::function<void(Runtime&)> onFrame;
  // Frames the replay will run, known before the first (for progress).
  std::function<void(int64_t)> onFrameCount;
  // Called after every fixed step, once the rig has evaluated it, with the
  // controller, the step's number (from 1) and the engine time the step ran
  // at (its frame's end time).
  std::function<void(const SDKVelto::MainController&, int64_t step, double time)> afterStep;
};

struct ReplaySummary {
  uint64_t commandsDelivered = 0;
  uint64_t commandFailures = 0;
  uint64_t stepFailures = 0;
  int64_t steps = 0;
  int64_t frames = 0;
  std::vector<std::string> failures;  // the logged error lines
  std::vector<std::string> events;    // the host events, as printed
};

// What one entry does to a running runtime: a command is posted, a screen
// line resizes the screen, a touch line replaces the touch snapshot (a
// refused one is logged).
void ApplySessionEntry(Runtime& runtime, const SessionEntry& entry);

// Makes the loaded avatar the controller's default model, so SetHairColor
// shows on it; nothing when no avatar is loaded.
void UseAvatarAsHairTarget(Runtime& runtime);

ReplaySummary Replay(const std::vector<SessionEntry>& session, const ReplayOptions& options);

}  // namespace velto::cli
