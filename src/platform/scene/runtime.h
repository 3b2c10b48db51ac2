// The loop: the Runtime owns the scene, the screen, the main camera and the
// clocks, and advances them one frame at a time. One Frame(dt), in order:
//   1. host commands: every queued command, in posting order, one at a time,
//      then those the command source hands over;
//   2. Start for components not yet started (what this frame's commands
//      added waits for the next frame);
//   3. the fixed steps that are due (see below); for each: Start for
//      components added since, FixedUpdate on every started, active
//      component, then the after-step hooks (the constraint rig), so the next
//      step reads the pose the rig left;
//   4. Update on every started, active component (after pending Starts);
//   5. pointer hooks (UI pointer down/drag/up): after all of this frame's
//      steps, so a press in frame N is first seen by the steps of frame N+1;
//   6. the draw hook, which draws the last evaluated pose;
//   7. the deferred destroys (OnDestroy, then Refs empty);
//   8. the touch phases age (TouchInput::EndFrame).
// Every command, component hook and registered hook runs inside a catch: a
// failure is logged as one error line naming the command or step and the
// message, and the next one runs normally.
//
// Fixed steps: engine time advances by dt; a step is due for every multiple
// of the step length that time has passed (the accumulator). A frame runs at
// most maxStepsPerFrame steps and drops the rest of the backlog, so one stall
// cannot snowball into ever longer frames.
//
// Clocks: the tracker clock is injected. With no clock the runtime makes its
// own ManualClock; whenever the clock is a ManualClock, Frame advances it with
// engine time (ticks = round(seconds * 1e7), without drift), so replays and
// tests repeat exactly. Engine time always comes from the dt values.
//
// Threads: Frame and everything it calls run on the loop thread. Post may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/burst_log.h"
#include "platform/base/clock.h"
#include "platform/base/image.h"
#include "platform/scene/camera.h"
#include "platform/scene/input.h"
#include "platform/scene/motion_config.h"
#include "platform/scene/scene.h"
#include "platform/scene/screen.h"
#include "platform/store/preferences.h"

namespace velto {

// Caps on host input live here, not in the module's settings.
struct RuntimeConfig {
  // Screen size in pixels until the host reports its own: a portrait phone.
  int screenWidth = 1080;
  int screenHeight = 1920;
  // Fixed step length in seconds, in [0.0001, 1].
  double fixedDeltaTime = 0.02;
  // Most fixed steps one frame runs, in [1, 1000]; a longer backlog is dropped.
  int maxStepsPerFrame = 10;
  // Host commands: Post refuses (and logs) a command beyond these.
  size_t maxQueuedCommands = 1024;
  size_t maxCommandTextBytes = size_t{16} << 20;  // one command's text
  size_t maxQueuedTextBytes = size_t{64} << 20;   // all queued texts together
  // Pictures inside host commands (background, stickers): the decoded file
  // size, and the picture's dimensions, checked before anything is allocated.
  size_t maxPictureFileBytes = size_t{12} << 20;
  ImageLimits imageLimits;
  // All picture stickers' textures together (their pictures and frames, 4
  // bytes a pixel): a sticker that would pass it is refused. 256 MiB holds
  // five 12-megapixel photos, or many smaller pictures.
  size_t maxStickerTextureBytes = size_t{256} << 20;
  // Where the durable preference store lives.
  std::string preferencesPath = DefaultPreferencesPath();
  // Spring bones and node constraints move (secondary_motion.h); false
  // holds them at their rest pose.
  bool secondaryMotion = true;
  // Landmark filter, jump rejection and easing on tracking loss; all off
  // by default (motion_config.h).
  MotionQualityConfig motionQuality;
};

class Runtime {
 public:
  // The views live for the call only.
  using CommandHandler = std::function<void(std::string_view command, std::string_view text)>;
  using Hook = std::function<void()>;
  using HookId = uint64_t;

  // Throws velto::Error for a config value out of range. clock, when given,
  // must outlive the runtime.
  explicit Runtime(RuntimeConfig config = {}, Clock* clock = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const RuntimeConfig& config() const { return config_; }
  Scene& scene() { return scene_; }
  Screen& screen() { return screen_; }
  // The touches; the host sets them between frames, the frame ages them last.
  TouchInput& input() { return input_; }
  // The "Main Camera" object's camera, tied to screen(); nullptr once destroyed.
  Camera* mainCamera() const { return mainCamera_.get(); }
  Clock& clock() const { return *clock_; }
  // The clock as a ManualClock, or nullptr when an injected clock is not one.
  ManualClock* manualClock() const { return manual_; }

  // Host commands are addressed to an object name; the handler bound to that
  // name receives them (one handler per name; an empty handler unbinds).
  void SetCommandHandler(const std::string& objectName, CommandHandler handler);
  // Queues a command for the next frame's delivery. Returns false, with one
  // logged line naming the command and the reason, when a cap refuses it.
  // Commands posted while commands are delivered wait for the next frame.
  bool Post(std::string objectName, std::string command, std::string text);
  size_t QueuedCommands() const;
  // A queue of the host's own (the C API's) that keeps its storage: at each
  // frame's delivery, after the posted commands, the source hands its
  // commands to Deliver, in order. Empty: none.
  void SetCommandSource(std::function<void()> source);
  // One command, delivered as a posted one is (a failure counted and logged,
  // the next command goes on). Only from the command source; throws
  // velto::Error elsewhere.
  void Deliver(std::string_view objectName, std::string_view command, std::string_view text);

  // Run in the order added. A removed hook is skipped from then on, even in
  // the middle of a run.
  HookId AddAfterStepHook(Hook hook);
  HookId AddPointerHook(Hook hook);
  void RemoveHook(HookId id);
  // One draw hook; empty to draw nothing.
  void SetDrawHook(Hook hook);

  // One frame of dt seconds. Throws velto::Error for dt not finite, negative
  // or above an hour, and when called from inside a frame.
  void Frame(double dt);

  // Engine time: seconds since start, the sum of all dt.
  float Time() const { return static_cast<float>(elapsed_); }
  double TimeAsDouble() const { return elapsed_; }
  // The engine time a fixed step is due at, inside it: the step boundary it
  // runs for, one step length after the one before (steps dropped by the
  // cap included), so several steps of one frame each have their own.
  // Outside a step, the last step's; 0 before the first.
  double StepTime() const { return stepTime_; }
  // The step length inside a fixed step, else the frame's dt.
  float DeltaTime() const { return inStep_ ? FixedDeltaTime() : static_cast<float>(deltaTime_); }
  // The fixed step length.
  float FixedDeltaTime() const { return static_cast<float>(fixedDeltaTime_); }
  // Throws velto::Error outside [0.0001, 1]. Called during a frame, it takes
  // effect after that frame; time already accumulated is kept.
  void SetFixedDeltaTime(double seconds);
  // Time accumulated toward the next fixed step, in [0, step length).
  double Accumulator() const;
  bool InFixedStep() const { return inStep_; }

  // Frames begun and fixed steps begun (each is 1 during the first).
  int64_t FrameCount() const { return frameCount_; }
  int64_t StepCount() const { return stepCount_; }
  // Steps dropped by the per-frame cap.
  int64_t DroppedSteps() const { return droppedSteps_; }
  // Commands handed to a handler; commands that failed (threw, or had no
  // handler); failures inside fixed steps; commands refused by Post.
  uint64_t CommandsDelivered() const { return commandsDelivered_; }
  uint64_t CommandFailures() const { return commandFailures_; }
  uint64_t StepFailures() const { return stepFailures_; }
  uint64_t RefusedCommands() const { return refused_.load(); }

 private:
  struct Command {
    std::string object, command, text;
  };
  struct HookEntry {
    HookId id;
    Hook fn;
    bool removed = false;
  };

  void DeliverCommands();
  void DeliverOne(std::string_view object, std::string_view command, std::string_view text);
  void RunSteps();
  void RunStep();
  void RunUpdates();
  void RunHooks(std::deque<HookEntry>& hooks, const char* what);
  void Refuse(const std::string& command, const std::string& reason);
  // Logs a failed command; the same line again within a burst is counted
  // and logged once, with the count, when the burst ends.
  void ReportCommandFailure(std::string line);
  static constexpr double kFailureBurstSeconds = 1.0;

  RuntimeConfig config_;
  std::unique_ptr<ManualClock> ownClock_;
  Clock* clock_;
  ManualClock* manual_;
  Screen screen_;
  TouchInput input_;

  double fixedDeltaTime_;
  double pendingFixedDeltaTime_ = 0;  // set during a frame, applied after it
  double elapsed_ = 0;
  double deltaTime_ = 0;
  double stepOrigin_ = 0;         // time of the step boundary counting starts from
  int64_t stepsSinceOrigin_ = 0;  // steps run or dropped since stepOrigin_
  int64_t frameCount_ = 0;
  int64_t stepCount_ = 0;
  double stepTime_ = 0;
  int64_t droppedSteps_ = 0;
  uint64_t commandsDelivered_ = 0;
  uint64_t commandFailures_ = 0;
  uint64_t stepFailures_ = 0;
  std::atomic<uint64_t> refused_{0};
  bool inFrame_ = false;
  bool inStep_ = false;
  // One kind at a time: a different failure ends the burst before it.
  BurstLog failures_;

  mutable std::mutex queueMutex_;
  std::vector<Command> queue_;
  std::vector<Command> delivering_;
  size_t queuedBytes_ = 0;
  // Found by a view of the name, without making a string of it.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, std::shared_ptr<CommandHandler>, NameHash, std::equal_to<>>
      handlers_;
  std::function<void()> commandSource_;
  bool inCommandSource_ = false;

  HookId nextHookId_ = 1;
  // Deques: adding a hook from inside a hook moves none of the running ones.
  std::deque<HookEntry> afterStep_;
  std::deque<HookEntry> pointer_;
  Hook draw_;
  bool drawReplaced_ = false;

  // Last, so it goes first: OnDestroy during teardown still sees the rest.
  Scene scene_;
  Ref<Camera> mainCamera_;
};

}  // namespace velto
