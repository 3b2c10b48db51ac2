/*
 * Steps a runtime through a session on a virtual clock and sums up what went wrong. Replay
 * installs a preference store and a log sink, builds the scene, then has FrameLoop take the due
 * entries from the feed, run a frame and call the outputs until the feed is over. SessionFeed
 * picks the entries of each frame by holding one entry read ahead. Recorder is both the log sink
 * and the host event sink, so it fills the summary while frames run; the runtime's own counters
 * are copied in after the last frame. Store and sink are put back on the way out, also when an
 * exception ends the replay.
 */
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

// Seconds padded to eight characters so that the lines align: 1.5 gives "[   1.500] ".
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
    // Only statuses 0 and -1 count as failed loads. A load replaced by a later one arrives with
    // such a status too, so the description has to be compared before loadFailures goes up.
    if (status != 0 && status != -1) return;
    if (desc == kReplaced) {
      ++summary_.loadsReplaced;
      return;
    }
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
    // The count is raised for every line while only the first kKeptLines are stored, so a long
    // failing run keeps its true total in bounded memory. Event does the same.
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

// Swaps in a preference store for one scope. The destructor body runs before store_ is destroyed,
// so the previous store is back in place before this one is freed.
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
        // The phase must be one that ParseTouchPhase knows, as the result is dereferenced
        // unchecked. ReadTouches in session.cpp refuses other phases when a session is parsed;
        // entries built by hand must keep to the same rule.
        touches.push_back(Touch{p.id, *ParseTouchPhase(p.phase), {p.x, p.y}});
      }
      // A refused snapshot costs only this entry: the error is logged with its session line and
      // the frames go on.
      try {
        runtime.input().SetTouches(touches);
      } catch (const std::exception& err) {
        Log::Error("line " + std::to_string(e.line) + ": touches refused: " + err.what());
      }
      break;
    }
    case SessionEntry::Kind::End:
      break;
  }
}

void UseAvatarAsHairTarget(Runtime& runtime) {
  auto* controller = runtime.scene().FindObjectOfType<SDKVelto::MainController>();
  velto::GameObject* avatar = controller ? controller->AvatarRoot() : nullptr;
  if (avatar && controller->defaultVrmModel.get() != avatar) controller->defaultVrmModel = avatar;
}

// ---- feeds and the frame loop ----------------------------------------------

void SessionFeed::Deliver(double end, const Apply& apply) {
  if (!started_) {
    started_ = true;
    next_ = source_.Next();
  }
  // A frame covers (start, end]: entries up to its end go in before its steps.
  while (next_ && next_->t <= end + 1e-9) {
    lastT_ = next_->t;
    // An end line is not passed to apply. Emptying next_ while started_ stays true means the
    // source is never asked again, so nothing after the end line is delivered.
    if (next_->kind == SessionEntry::Kind::End) {
      endLine_ = next_->t;
      next_.reset();
      return;
    }
    apply(*next_);
    next_ = source_.Next();
  }
}

// An end line decides alone and ignores the tail. Otherwise the source must be used up and the
// tail run out: with a last entry at 1.0, a tail of 0.5 and frames of 0.25 seconds, the frame
// ending at 1.5 is the last. An empty session counts from 0 and so runs just the tail.
bool SessionFeed::Over(double end) {
  if (endLine_) return end >= *endLine_ - 1e-9;
  return started_ && !next_ && end >= lastT_ + tail_;
}

FrameLoop::FrameLoop(Runtime& runtime, const SDKVelto::MainController& controller, FrameFeed& feed,
                     std::vector<LoopOutputs> outputs)
    : runtime_(runtime), controller_(controller), feed_(feed), outputs_(std::move(outputs)) {
  // One hook serves all outputs, so the search stops at the first that wants steps. If none does,
  // stepHook_ stays 0, which the destructor reads as nothing to remove.
  for (const LoopOutputs& o : outputs_) {
    if (o.afterStep) {
      AddStepHook();
      break;
    }
  }
}

// The hook captures this, so it must not stay registered in a runtime that outlives the loop.
FrameLoop::~FrameLoop() {
  if (stepHook_ != 0) runtime_.RemoveHook(stepHook_);
}

// The first rig of a scene adds its evaluation hook when it is built (again
// after a new avatar replaced the last one), possibly after this one: a hook
// that finds a rig it has not seen hands over to a fresh hook, which runs
// later in the same pass, after the rig's.
void FrameLoop::AddStepHook() {
  rig_ = Ref<Component>(controller_.rigger);
  stepHook_ = runtime_.AddAfterStepHook([this] { StepHook(); });
}

void FrameLoop::StepHook() {
  if (Ref<Component>(controller_.rigger).get() != rig_.get()) {
    runtime_.RemoveHook(stepHook_);
    AddStepHook();
    return;
  }
  for (const LoopOutputs& o : outputs_) {
    if (o.afterStep) o.afterStep(controller_, runtime_.StepCount(), runtime_.StepTime());
  }
}

bool FrameLoop::Run(double dt, double end, const FrameFeed::Apply& apply) {
  if (apply) {
    feed_.Deliver(end, apply);
  } else {
    feed_.Deliver(end, [this](const SessionEntry& e) { ApplySessionEntry(runtime_, e); });
  }
  // The fixed steps run inside this call, so the afterStep calls of a frame come before its
  // afterFrame calls.
  runtime_.Frame(dt);
  for (const LoopOutputs& o : outputs_) {
    if (o.afterFrame) o.afterFrame(runtime_);
  }
  return !feed_.Over(end);
}

// ---- the replay ---------------------------------------------------------------

ReplaySummary Replay(FrameFeed& feed, const ReplayOptions& options) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (!(options.frameRate >= 1 && options.frameRate <= 1000)) {
    throw Error("the frame rate must be between 1 and 1000");
  }
  ReplaySummary summary;
  // Declared before the runtime and therefore destroyed after it, so the store is still there
  // while the runtime is torn down.
  ScopedStore store(options.preferencesPath);
  // The face solver's memory is process-wide: each replay starts it as a
  // fresh process does, so that replays in one process repeat.
  SDKVelto::FaceResolver::ResetPreviousRotationForTesting();
  RuntimeConfig config;
  config.secondaryMotion = options.secondaryMotion;
  config.motionQuality = options.motionQuality;
  Runtime runtime(config);
  Recorder recorder(runtime, options.out, summary);
  LogSink* previousSink = SetLogSink(&recorder);
  // Declared after the recorder, so it is destroyed first and the log stops pointing at the
  // recorder before that goes away.
  struct RestoreSink {
    LogSink* previous;
    ~RestoreSink() { SetLogSink(previous); }
  } restore{previousSink};

  SDKVelto::ControllerEnvironment env;
  env.events = &recorder;
  SDKVelto::MainController* controller = SDKVelto::BuildDefaultScene(runtime, env);

  LoopOutputs outputs;
  outputs.afterStep = options.afterStep;
  outputs.afterFrame = [&options](Runtime& r) {
    if (options.afterFrame) options.afterFrame(r.TimeAsDouble());
    if (options.onFrame) options.onFrame(r);
  };
  // The callbacks set directly in the options form the first output, so they run ahead of
  // options.outputs at each step and frame.
  std::vector<LoopOutputs> all = {std::move(outputs)};
  all.insert(all.end(), options.outputs.begin(), options.outputs.end());
  FrameLoop loop(runtime, *controller, feed, std::move(all));

  const double dt = 1.0 / options.frameRate;
  if (options.onFrameCount) {
    if (const std::optional<double> last = feed.LastTime()) {
      const double end = *last + options.tail;
      // With a last time of 2, a tail of 0.5 and 30 frames per second this gives 75. The small
      // subtraction keeps a quotient just above 75 from being rounded up to 76, and at least one
      // frame is reported because the loop below runs a frame before it asks whether to stop.
      options.onFrameCount(std::max<int64_t>(1, static_cast<int64_t>(std::ceil(end / dt - 1e-9))));
    }
  }
  if (options.onStart) options.onStart(runtime);
  // Frame k ends at k * dt exactly, whatever the sum of the frames' dt.
  for (int64_t frame = 1; loop.Run(dt, static_cast<double>(frame) * dt); ++frame) {
  }
  // Reached only when the feed ends normally; an exception from the loop leaves without a summary.
  summary.commandsDelivered = runtime.CommandsDelivered();
  summary.commandFailures = runtime.CommandFailures();
  summary.stepFailures = runtime.StepFailures();
  summary.steps = runtime.StepCount();
  summary.frames = runtime.FrameCount();
  return summary;
}

ReplaySummary Replay(SessionSource& session, const ReplayOptions& options) {
  SessionFeed feed(session, options.tail);
  return Replay(feed, options);
}

ReplaySummary Replay(const std::vector<SessionEntry>& session, const ReplayOptions& options) {
  VectorSessionSource source(session);
  return Replay(source, options);
}

}  // namespace velto::cli
