#include "replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "avatar/rig_animator.h"
#include "controller/default_scene.h"
#include "controller/main_controller.h"
#include "platform/base/error.h"
#include "platform/base/log.h"
#include "platform/scene/input.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"
#include "solvers/face_resolver.h"

namespace velto::cli {

namespace {

std::string Stamp(double t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%8.3f] ", t);
  return buf;
}

// Prints the host events and the log as they happen and keeps them for the
// summary.
class Recorder : public SDKVelto::HostEventSink, public LogSink {
 public:
  Recorder(const Runtime& runtime, std::ostream* out, ReplaySummary& summary)
      : runtime_(runtime), out_(out), summary_(summary) {}

  void OnVeltoLoaded() override { Event("onVeltoLoaded()"); }
  void OnVRMLoaded(int32_t status, const std::string& desc) override {
    Event("onVRMLoaded(" + std::to_string(status) + ", \"" + desc + "\")");
    if (status != 0 && status != -1) return;
    // A replaced load also arrives with status 0 or -1, so it is told apart by its exact text and
    // kept out of loadFailures.
    if (desc == kReplaced) {
      ++summary_.loadsReplaced;
      return;
    }
    // Status 0 is only counted here. Status -1 also adds a line, taken from lastInfo_ when that
    // begins with kNoFile, so the log line has to arrive before this event.
    ++summary_.loadFailures;
    // A missing file is told with an information line and no error line.
    if (status == -1) Failure(lastInfo_.rfind(kNoFile, 0) == 0 ? lastInfo_ : "LoadVrm: " + desc);
  }
  void Write(LogLevel level, std::string_view line) override {
    if (level == LogLevel::Error) {
      Failure(std::string(line));
    } else {
      lastInfo_ = line;
    }
    if (out_) {
      *out_ << Stamp(runtime_.TimeAsDouble()) << (level == LogLevel::Error ? "error: " : "info: ")
            << line << "\n";
    }
  }

 private:
  static constexpr std::string_view kReplaced = "failed, replaced by a later load";
  static constexpr std::string_view kNoFile = "Failed to load vrm model '";

  void Failure(std::string line) {
    // The count rises even when nothing is stored: the 1001st line makes failureLines 1001 while
    // failures stays at 1000.
    if (summary_.failureLines++ < ReplaySummary::kKeptLines) {
      summary_.failures.push_back(std::move(line));
    }
  }
  void Event(const std::string& text) {
    if (summary_.hostEvents++ < ReplaySummary::kKeptLines) summary_.events.push_back(text);
    if (out_) *out_ << Stamp(runtime_.TimeAsDouble()) << "event: " << text << "\n";
  }

  std::string lastInfo_;

  const Runtime& runtime_;
  std::ostream* out_;
  ReplaySummary& summary_;
};

// Swaps the global preference store for its lifetime. The destructor body puts the previous store
// back before store_ is destroyed, so the global pointer does not outlast the object behind it.
class ScopedStore {
 public:
  explicit ScopedStore(const std::string& path)
      : store_(path.empty() ? NewMemoryPreferences() : OpenSqlitePreferences(path)),
        previous_(GetPreferenceStore()) {
    SetPreferenceStore(store_.get());
  }
  ~ScopedStore() { SetPreferenceStore(previous_); }

 private:
  std::unique_ptr<PreferenceStore> store_;
  PreferenceStore* previous_;
};

// Calls options.afterStep after each step's rig evaluation. The first rig of
// a scene adds its evaluation hook when it is built (again after a new
// avatar replaced the last one), possibly after this one: a hook that finds
// a rig it has not seen hands over to a fresh hook, which runs later in the
// same pass, after the rig's.
struct StepHook {
  Runtime& runtime;
  const SDKVelto::MainController& controller;
  const ReplayOptions& options;
  Runtime::HookId id = 0;
  Ref<SDKVelto::RigAnimator> rig;

  void Add() {
    rig = controller.rigger;
    id = runtime.AddAfterStepHook([this] { Run(); });
  }
  void Run() {
    if (controller.rigger.get() != rig.get()) {
      runtime.RemoveHook(id);
      Add();
      return;
    }
    options.afterStep(controller, runtime.StepCount(), runtime.TimeAsDouble());
  }
};

}  // namespace

void ApplySessionEntry(Runtime& runtime, const SessionEntry& e) {
  switch (e.kind) {
    case SessionEntry::Kind::Command:
      runtime.Post(e.object, e.command, e.arg);
      break;
    case SessionEntry::Kind::Screen:
      runtime.screen().SetSize(e.screenWidth, e.screenHeight);
      break;
    case SessionEntry::Kind::Touch: {
      // The host's touch snapshot for the frames from now on.
      std::vector<Touch> touches;
      for (const TouchPoint& p : e.touches) {
        touches.push_back(Touch{p.id, *ParseTouchPhase(p.phase), {p.x, p.y}});
      }
      try {
        runtime.input().SetTouches(touches);
      } catch (const std::exception& err) {
        Log::Error("line " + std::to_string(e.line) + ": touches refused: " + err.what());
      }
      break;
    }
  }
}

void UseAvatarAsHairTarget(Runtime& runtime) {
  auto* controller = runtime.scene().FindObjectOfType<SDKVelto::MainController>();
  velto::GameObject* avatar = controller ? controller->AvatarRoot() : nullptr;
  if (avatar && controller->defaultVrmModel.get() != avatar) controller->defaultVrmModel = avatar;
}

ReplaySummary Replay(SessionSource& session, const ReplayOptions& options) {
  if (!(options.frameRate >= 1 && options.frameRate <= 1000)) {
    throw Error("the frame rate must be between 1 and 1000");
  }
  ReplaySummary summary;
  ScopedStore store(options.preferencesPath);
  // The face solver's memory is process-wide: each replay starts it as a
  // fresh process does, so that replays in one process repeat.
  SDKVelto::FaceResolver::ResetPreviousRotationForTesting();
  RuntimeConfig config;
  config.secondaryMotion = options.secondaryMotion;
  Runtime runtime(config);
  Recorder recorder(runtime, options.out, summary);
  LogSink* previousSink = SetLogSink(&recorder);
  struct RestoreSink {
    LogSink* previous;
    ~RestoreSink() { SetLogSink(previous); }
  } restore{previousSink};

  SDKVelto::ControllerEnvironment env;
  env.events = &recorder;
  SDKVelto::MainController* controller = SDKVelto::BuildDefaultScene(runtime, env);

  StepHook stepHook{runtime, *controller, options, 0, nullptr};
  if (options.afterStep) stepHook.Add();

  const double dt = 1.0 / options.frameRate;
  if (options.onFrameCount) {
    if (const std::optional<double> last = session.LastTime()) {
      const double end = *last + options.tail;
      options.onFrameCount(std::max<int64_t>(1, static_cast<int64_t>(std::ceil(end / dt - 1e-9))));
    }
  }
  if (options.onStart) options.onStart(runtime);
  // The one entry read ahead: the next to fall due.
  std::optional<SessionEntry> next = session.Next();
  double lastT = 0;
  for (int64_t frame = 1;; ++frame) {
    // Frame k covers (t0, t1]: entries up to t1 go in before its steps.
    const double t1 = static_cast<double>(frame) * dt;
    while (next && next->t <= t1 + 1e-9) {
      lastT = next->t;
      ApplySessionEntry(runtime, *next);
      next = session.Next();
    }
    runtime.Frame(dt);
    if (options.afterFrame) options.afterFrame(runtime.TimeAsDouble());
    if (options.onFrame) options.onFrame(runtime);
    if (!next && t1 >= lastT + options.tail) break;
  }
  summary.commandsDelivered = runtime.CommandsDelivered();
  summary.commandFailures = runtime.CommandFailures();
  summary.stepFailures = runtime.StepFailures();
  summary.steps = runtime.StepCount();
  summary.frames = runtime.FrameCount();
  return summary;
}

ReplaySummary Replay(const std::vector<SessionEntry>& session, const ReplayOptions& options) {
  VectorSessionSource source(session);
  return Replay(source, options);
}

}  // namespace velto::cli
