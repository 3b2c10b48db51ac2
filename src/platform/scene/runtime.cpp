/*
 * Advances the engine frame by frame from the dt the host supplies, on the loop thread. Post fills
 * a mutex-guarded queue from other threads; Frame swaps it out, runs the handlers, then the due
 * fixed steps, the updates, the pointer hooks and the draw hook, and finally destroys what was
 * marked. Step counts are derived from total elapsed time and a step origin rather than from a
 * running remainder. Callbacks run under a catch and a raised scene hook depth, so structural
 * cleanup waits until they have returned.
 */
#include "platform/scene/runtime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <utility>

#include "platform/base/error.h"
#include "platform/base/log.h"

namespace velto {

namespace {

constexpr double kMinStep = 0.0001;
constexpr double kMaxStep = 1.0;
constexpr double kMaxFrameSeconds = 3600.0;

void CheckStep(double seconds) {
  // NaN compares false with both limits, so without the isfinite test it would pass.
  if (!std::isfinite(seconds) || seconds < kMinStep || seconds > kMaxStep) {
    throw Error("Fixed step length " + std::to_string(seconds) + " s is outside [0.0001, 1]");
  }
}

// 0.001, 1e+06: as a person writes them.
std::string FormatNumber(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

void CheckRange(const std::string& name, double value, double low, double high, bool openLow) {
  // Written as negated comparisons so that NaN counts as out of range: !(NaN >= low) is true.
  const bool below = openLow ? !(value > low) : !(value >= low);
  if (below || !(value <= high)) {
    throw Error("motion quality: " + name + " " + FormatNumber(value) + " is outside " +
                (openLow ? "(" : "[") + FormatNumber(low) + ", " + FormatNumber(high) + "]");
  }
}

// Hands its argument back so the constructor can validate while initialising config_, its first
// member; a bad value throws before any other member is built.
const RuntimeConfig& Checked(const RuntimeConfig& c) {
  CheckStep(c.fixedDeltaTime);
  if (c.maxStepsPerFrame < 1 || c.maxStepsPerFrame > 1000) {
    throw Error("maxStepsPerFrame " + std::to_string(c.maxStepsPerFrame) + " is outside [1, 1000]");
  }
  if (c.maxQueuedCommands < 1 || c.maxCommandTextBytes < 1 || c.maxQueuedTextBytes < 1) {
    throw Error("Host command caps must be at least 1");
  }
  CheckMotionQualityConfig(c.motionQuality);
  return c;
}

// Keeps Scene::FlushDestroyed from running inside a callback.
class HookScope {
 public:
  // A counter rather than a flag, so scopes can nest; the destructor also lowers it when the
  // callback throws.
  explicit HookScope(int& depth) : depth_(depth) { ++depth_; }
  ~HookScope() { --depth_; }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;

 private:
  int& depth_;
};

// Rethrows to recover the exception's type, so e must not be null. Exceptions not derived from
// std::exception have no message to read.
std::string Describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void CheckMotionQualityConfig(const MotionQualityConfig& c) {
  const std::pair<const char*, const OneEuroParams*> filters[] = {
      {"face", &c.faceFilter}, {"pose", &c.poseFilter}, {"hand", &c.handFilter}};
  for (const auto& [channel, p] : filters) {
    const std::string prefix = std::string(channel) + " filter ";
    CheckRange(prefix + "minimum cutoff (Hz)", p->minCutoff, 0.001, 1000, false);
    CheckRange(prefix + "speed coefficient", p->beta, 0, 1000, false);
    CheckRange(prefix + "derivative cutoff (Hz)", p->derivativeCutoff, 0.001, 1000, false);
  }
  // The open lower bound refuses a maximum speed of 0, while the loss easing time below may be 0.
  CheckRange("face maximum speed", c.faceMaxSpeed, 0, 1e6, true);
  CheckRange("pose maximum speed", c.poseMaxSpeed, 0, 1e6, true);
  CheckRange("hand maximum speed", c.handMaxSpeed, 0, 1e6, true);
  CheckRange("loss timeout (s)", c.lossTimeout, 0.05, 60, false);
  CheckRange("loss easing time (s)", c.lossEaseSeconds, 0, 60, false);
  CheckRange("resume speed (degrees/s)", c.resumeSpeed, 1, 100000, false);
}

// Members initialise in the order the class declares them: ownClock_ must exist before clock_ can
// point to it, and manual_ casts the clock finally chosen. The scene comes last because it
// receives this.
Runtime::Runtime(RuntimeConfig config, Clock* clock)
    : config_(Checked(config)),
      ownClock_(clock ? nullptr : std::make_unique<ManualClock>()),
      clock_(clock ? clock : ownClock_.get()),
      manual_(dynamic_cast<ManualClock*>(clock_)),
      screen_(config_.screenWidth, config_.screenHeight),
      fixedDeltaTime_(config_.fixedDeltaTime),
      failures_(kFailureBurstSeconds, 1, [](const std::string& line) { Log::Error(line); }),
      scene_(this) {
  Camera* camera = scene_.CreateObject("Main Camera")->AddComponent<Camera>();
  camera->SetScreen(&screen_);
  mainCamera_ = camera;
}

Runtime::~Runtime() { failures_.Flush(); }

void Runtime::SetCommandHandler(const std::string& objectName, CommandHandler handler) {
  if (handler) {
    // A rebind stores a new function object instead of assigning into the old one, so a handler
    // that rebinds its own name keeps running on the copy DeliverOne holds.
    handlers_[objectName] = std::make_shared<CommandHandler>(std::move(handler));
  } else {
    handlers_.erase(objectName);
  }
}

void Runtime::Refuse(const std::string& command, const std::string& reason) {
  ++refused_;
  Log::Error("Command '" + command + "' refused: " + reason);
}

bool Runtime::Post(std::string objectName, std::string command, std::string text) {
  // Needs no lock: it reads only the caller's text and the configuration, which stays fixed after
  // construction.
  if (text.size() > config_.maxCommandTextBytes) {
    Refuse(command, "its text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                        std::to_string(config_.maxCommandTextBytes) + " bytes");
    return false;
  }
  std::string reason;
  {
    std::lock_guard lock(queueMutex_);
    if (queue_.size() >= config_.maxQueuedCommands) {
      // A text that lands exactly on the cap fits: with 60 MiB queued and a 64 MiB cap, 4 MiB is
      // accepted and 5 MiB refused.
      reason = std::to_string(queue_.size()) + " commands are already queued";
    } else if (queuedBytes_ + text.size() > config_.maxQueuedTextBytes) {
      reason =
          "the queued texts would exceed " + std::to_string(config_.maxQueuedTextBytes) + " bytes";
    } else {
      // The size is added before the move below, after which text no longer has a dependable
      // length.
      queuedBytes_ += text.size();
      queue_.push_back({std::move(objectName), std::move(command), std::move(text)});
      return true;
    }
  }
  Refuse(command, reason);  // outside the lock: a sink may post
  return false;
}

size_t Runtime::QueuedCommands() const {
  std::lock_guard lock(queueMutex_);
  return queue_.size();
}

// Both kinds of hook draw ids from one counter, so RemoveHook can search both lists with the id
// alone.
Runtime::HookId Runtime::AddAfterStepHook(Hook hook) {
  afterStep_.push_back({nextHookId_, std::move(hook)});
  return nextHookId_++;
}

Runtime::HookId Runtime::AddPointerHook(Hook hook) {
  pointer_.push_back({nextHookId_, std::move(hook)});
  return nextHookId_++;
}

void Runtime::RemoveHook(HookId id) {
  // Only marked here: the hook may be the one running. Frame drops it later.
  for (auto* hooks : {&afterStep_, &pointer_}) {
    for (auto& h : *hooks)
      if (h.id == id) h.removed = true;
  }
}

void Runtime::SetDrawHook(Hook hook) {
  draw_ = std::move(hook);
  // Set even for an empty hook, so a draw hook that clears itself during its call is not put back
  // by Frame.
  drawReplaced_ = true;
}

void Runtime::SetFixedDeltaTime(double seconds) {
  // Checked before deferring, so a bad value throws at the caller and not at the end of the frame.
  // Of several calls in one frame, the last wins.
  CheckStep(seconds);
  if (inFrame_) {
    pendingFixedDeltaTime_ = seconds;
    return;
  }
  // Count on from the last step boundary, keeping the accumulated time.
  stepOrigin_ += static_cast<double>(stepsSinceOrigin_) * fixedDeltaTime_;
  // With 50 steps of 0.02 s done and 1.013 s elapsed, the origin becomes 1.0 and 0.013 s stays
  // accumulated. A new step length of 0.01 s then makes one step due in the next frame.
  stepsSinceOrigin_ = 0;
  fixedDeltaTime_ = seconds;
}

double Runtime::Accumulator() const {
  double a = elapsed_ - stepOrigin_ - static_cast<double>(stepsSinceOrigin_) * fixedDeltaTime_;
  // The tolerance in RunSteps can count a step just before its boundary, which would leave a tiny
  // negative remainder here.
  return std::max(0.0, a);
}

void Runtime::Frame(double dt) {
  // Both checks come before any state changes, so a refused call leaves time and counters as they
  // were.
  if (inFrame_) throw Error("Frame cannot run inside a frame");
  if (!std::isfinite(dt) || dt < 0 || dt > kMaxFrameSeconds) {
    throw Error("Frame time " + std::to_string(dt) + " s is not in [0, 3600]");
  }
  inFrame_ = true;
  ++frameCount_;
  const double before = elapsed_;
  elapsed_ += dt;
  deltaTime_ = dt;
  // From the totals, so rounding never accumulates.
  if (manual_) manual_->Advance(SecondsToTicks(elapsed_) - SecondsToTicks(before));

  // What the previous frame's commands added may start from now on.
  scene_.ReleaseHeldStarts();
  {
    struct Hold {
      Scene& scene;
      explicit Hold(Scene& s) : scene(s) { scene.HoldStarts(true); }
      ~Hold() { scene.HoldStarts(false); }
    } hold(scene_);
    DeliverCommands();
  }
  scene_.RunPendingStarts();
  RunSteps();
  // Catches components added during the last step, so they are started before this frame's
  // updates.
  scene_.RunPendingStarts();
  RunUpdates();
  RunHooks(pointer_, "Pointer events");
  if (draw_) {
    // Moved out for the call, so the hook may replace itself.
    Hook draw = std::move(draw_);
    drawReplaced_ = false;
    try {
      HookScope scope(scene_.hookDepth_);
      draw();
    } catch (...) {
      Log::Error("Draw failed: " + Describe(std::current_exception()));
    }
    // Restored after a throw too, so a failing draw hook is tried again next frame.
    if (!drawReplaced_) draw_ = std::move(draw);
  }
  scene_.FlushDestroyed();
  input_.EndFrame();

  // Erased only now, when no loop is walking the deques and no hook is executing.
  for (auto* hooks : {&afterStep_, &pointer_}) {
    std::erase_if(*hooks, [](const HookEntry& h) { return h.removed; });
  }
  // Must be cleared before SetFixedDeltaTime below, which would otherwise just postpone the change
  // again. A pending value of 0 means none, since CheckStep never lets 0 through.
  inFrame_ = false;
  if (pendingFixedDeltaTime_ > 0) {
    double s = pendingFixedDeltaTime_;
    pendingFixedDeltaTime_ = 0;
    SetFixedDeltaTime(s);
  }
}

void Runtime::DeliverCommands() {
  {
    std::lock_guard lock(queueMutex_);
    // The lock covers only the swap, so handlers can call Post without deadlock. The two vectors
    // trade places each frame and keep their capacity.
    delivering_.swap(queue_);
    queuedBytes_ = 0;
  }
  for (const Command& c : delivering_) DeliverOne(c.object, c.command, c.text);
  delivering_.clear();
  if (!commandSource_) return;
  // Taken out for the call (a swap leaves the member empty, where a move
  // need not), so the source may replace itself.
  std::function<void()> source;
  source.swap(commandSource_);
  inCommandSource_ = true;
  try {
    source();
  } catch (...) {
    Log::Error("The command source failed: " + Describe(std::current_exception()));
  }
  inCommandSource_ = false;
  if (!commandSource_) commandSource_ = std::move(source);
}

void Runtime::SetCommandSource(std::function<void()> source) { commandSource_ = std::move(source); }

void Runtime::Deliver(std::string_view objectName, std::string_view command,
                      std::string_view text) {
  if (!inCommandSource_) throw Error("Runtime::Deliver is for the command source only");
  DeliverOne(objectName, command, text);
}

void Runtime::DeliverOne(std::string_view object, std::string_view command, std::string_view text) {
  auto it = handlers_.find(object);
  if (it == handlers_.end()) {
    ++commandFailures_;
    ReportCommandFailure("Command '" + std::string(command) + "' failed: no object '" +
                         std::string(object) + "' takes host commands");
    return;
  }
  // A handler may unbind itself; its copy keeps it alive for this call.
  std::shared_ptr<CommandHandler> handler = it->second;
  // Counted before the call: a handler that throws adds to both delivered and failed, a command
  // without a handler only to failed.
  ++commandsDelivered_;
  try {
    HookScope scope(scene_.hookDepth_);
    (*handler)(command, text);
  } catch (...) {
    ++commandFailures_;
    ReportCommandFailure("Command '" + std::string(command) +
                         "' failed: " + Describe(std::current_exception()));
  }
}

void Runtime::ReportCommandFailure(std::string line) {
  // The whole line is the key, so only identical failures fold together, and the burst is timed in
  // engine seconds. The copy is taken before line is moved.
  const std::string key = line;
  failures_.Report(key, std::move(line), elapsed_);
}

void Runtime::RunSteps() {
  const double since = elapsed_ - stepOrigin_;
  // The tolerance counts a step whose boundary time has reached up to float
  // noise (1e-6 of a step).
  const int64_t target = static_cast<int64_t>(std::floor(since / fixedDeltaTime_ + 1e-6));
  int64_t due = std::max<int64_t>(0, target - stepsSinceOrigin_);
  if (due > config_.maxStepsPerFrame) {
    droppedSteps_ += due - config_.maxStepsPerFrame;
    // Dropped steps still advance the count, so they never come due again. From zero, a 0.5 s
    // frame with 0.02 s steps and a cap of 10 owes 25: 15 are dropped and the ten that run have
    // step times 0.32 to 0.50.
    stepsSinceOrigin_ += due - config_.maxStepsPerFrame;
    due = config_.maxStepsPerFrame;
  }
  for (int64_t i = 0; i < due; ++i) {
    ++stepsSinceOrigin_;
    stepTime_ = stepOrigin_ + static_cast<double>(stepsSinceOrigin_) * fixedDeltaTime_;
    RunStep();
  }
}

void Runtime::RunStep() {
  ++stepCount_;
  // Runs before inStep_ is set, so DeltaTime() inside these Starts is the frame's dt, not the step
  // length.
  scene_.RunPendingStarts();
  inStep_ = true;
  // By index: components added during the step are appended (and not started).
  const std::vector<Component*>& components = scene_.components_;
  for (size_t i = 0; i < components.size(); ++i) {
    Component* c = components[i];
    if (!c->started_ || !Scene::Runnable(c)) continue;
    try {
      HookScope scope(scene_.hookDepth_);
      c->FixedUpdate();
    } catch (...) {
      ++stepFailures_;
      Log::Error("Fixed step " + std::to_string(stepCount_) +
                 " failed: " + Describe(std::current_exception()));
    }
  }
  // The size is read again on each pass, so a hook added by a running hook is called in this same
  // step.
  for (size_t i = 0; i < afterStep_.size(); ++i) {
    HookEntry& h = afterStep_[i];
    if (h.removed) continue;
    try {
      HookScope scope(scene_.hookDepth_);
      h.fn();
    } catch (...) {
      ++stepFailures_;
      Log::Error("Fixed step " + std::to_string(stepCount_) +
                 " failed after the step: " + Describe(std::current_exception()));
    }
  }
  inStep_ = false;
}

// A component added by an Update is reached by this loop but skipped, because it has not started.
// Failures here are logged without counting as step failures.
void Runtime::RunUpdates() {
  const std::vector<Component*>& components = scene_.components_;
  for (size_t i = 0; i < components.size(); ++i) {
    Component* c = components[i];
    if (!c->started_ || !Scene::Runnable(c)) continue;
    try {
      HookScope scope(scene_.hookDepth_);
      c->Update();
    } catch (...) {
      Log::Error("Update failed: " + Describe(std::current_exception()));
    }
  }
}

// The reference h stays valid if the hook adds another, since appending to a deque moves no
// elements; the added one runs in this pass.
void Runtime::RunHooks(std::deque<HookEntry>& hooks, const char* what) {
  for (size_t i = 0; i < hooks.size(); ++i) {
    HookEntry& h = hooks[i];
    if (h.removed) continue;
    try {
      HookScope scope(scene_.hookDepth_);
      h.fn();
    } catch (...) {
      Log::Error(std::string(what) + " failed: " + Describe(std::current_exception()));
    }
  }
}

}  // namespace velto
