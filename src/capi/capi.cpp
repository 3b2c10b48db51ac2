// The C API over the runtime and the controller. Nothing thrown inside
// velto crosses these functions: each one catches everything and turns it
// into a result code and the thread's last-error message.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capi/intake_queue.h"
#include "capi/module.h"
#include "capi/utf8.h"
#include "controller/default_scene.h"
#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "platform/base/log.h"
#include "platform/scene/input.h"
#include "platform/scene/runtime.h"
#include "platform/scene/screen.h"
#include "platform/store/preferences.h"

#ifdef VELTO_CAPI_HAS_RENDER
#include <EGL/egl.h>

#include "render/offscreen_renderer.h"
#include "render/scene_renderer.h"
#include "render/ui_overlays.h"
#endif

#ifndef VELTO_VERSION_STRING
// Used when the build passes no version string of its own; velto_version returns it as it is.
#define VELTO_VERSION_STRING "0.0.0"
#endif

namespace velto::capi {

namespace {

// velto_config_default stamps this into the configuration and CheckConfig looks for it first, so a
// structure that was merely zeroed is refused before its other fields are judged.
constexpr int32_t kCookie = 0x56454C54;  // "VELT"
// The one slot an id can name. It is not 0, so the null id {0, 0} can never match a module.
constexpr uint32_t kSlot = 1;
constexpr uint32_t kMaxQueueCapacity = 1u << 20;
// velto_module_advance refuses a longer step, while velto_module_advance_realtime cuts a longer
// gap down to it.
constexpr double kMaxAdvanceSeconds = 3600;
constexpr size_t kMaxTouches = 10;
// What a sending thread keeps of its last command's buffers: far more than
// a face message (some 45 KB), far less than a picture.
constexpr size_t kKeptPerThread = size_t{1} << 20;

// One message per thread, so a failure on a sending thread does not replace the text that the loop
// thread is about to read. Ok clears it and Fail sets it.
thread_local std::string t_lastError;
// Depth of log callbacks running on this thread: velto's log lock is held
// there, so anything that may log would deadlock.
thread_local int t_inLogCallback = 0;

velto_result Ok() {
  t_lastError.clear();
  return VELTO_OK;
}

struct Module;

// Passes the controller's events on to the callback held in the module. It reads the callback anew
// for each event, so the host may set, change or remove it at any time after creation. The module
// owns the adapter and so outlives the reference kept here.
class EventAdapter final : public SDKVelto::HostEventSink {
 public:
  explicit EventAdapter(Module& module) : module_(module) {}
  void OnVeltoLoaded() override { Emit(VELTO_EVENT_MODULE_LOADED, 0, ""); }
  void OnVRMLoaded(int32_t status, const std::string& desc) override {
    Emit(VELTO_EVENT_AVATAR_LOADED, status, desc);
  }

 private:
  void Emit(velto_event_kind kind, int32_t status, const std::string& text);
  Module& module_;
};

// Passes velto's log lines to the host. Build makes one only when the configuration has a log
// function, so `fn_` is called without a null check.
class LogAdapter final : public LogSink {
 public:
  LogAdapter(Module& module, velto_log_fn fn, void* user) : module_(module), fn_(fn), user_(user) {}
  void Write(LogLevel level, std::string_view line) override;

 private:
  Module& module_;
  velto_log_fn fn_;
  void* user_;
};

// Everything one living module owns. The registry holds it through a shared pointer and each call
// takes a share of its own, so the memory stays valid for a call that overlaps a destroy; the
// contents are released by TearDown, not by the last share going away.
struct Module {
  explicit Module(const velto_config& c) : config(c), queue(c.queue_capacity, c.max_queued_bytes) {}

  // Constant after construction, which lets sending threads read the text limit without holding
  // the loop.
  const velto_config config;
  IntakeQueue queue;

  // Loop calls: one thread at a time, never nested.
  std::mutex loopMutex;
  // The thread now holding `loopMutex`, or the empty id. A thread can find its own id here only if
  // it stored it itself, so the comparison in LoopScope::Enter needs no lock.
  std::atomic<std::thread::id> loopThread{};

  // Atomic because sends count here from any thread without taking the loop.
  std::atomic<uint64_t> queued{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> callbackFailures{0};
  // Plain integers: velto_module_call changes them and velto_module_get_stats reads them, both on
  // the thread that holds the loop.
  uint64_t calledDelivered = 0;
  uint64_t calledFailures = 0;

  // Owned by the loop; torn down by destroy in reverse order of creation.
  std::unique_ptr<PreferenceStore> store;
  // What was installed before this module, put back by TearDown.
  PreferenceStore* previousStore = nullptr;
  std::unique_ptr<LogAdapter> log;
  LogSink* previousLog = nullptr;
  std::unique_ptr<MonotonicClock> clock;
  std::unique_ptr<HostClasses> hosts;
  std::unique_ptr<EventAdapter> events;
  std::unique_ptr<Runtime> runtime;
  // Not owned here. It is cleared together with the runtime whose scene it was built in.
  SDKVelto::MainController* controller = nullptr;
  // What the frame being run delivers; its slots go back to the queue.
  IntakeQueue::Batch delivering;
  // Time of the last advance of either kind; empty until the first one, which is how
  // velto_module_advance_realtime knows that it has no gap to measure.
  std::optional<std::chrono::steady_clock::time_point> lastRealtime;

  // Null until the host sets it, which takes an id; an event raised while the module is still
  // being built therefore goes nowhere.
  velto_event_fn eventFn = nullptr;
  void* eventUser = nullptr;

#ifdef VELTO_CAPI_HAS_RENDER
  // Made on first use: velto's own EGL context for RGBA frames, and a
  // renderer in the host's current context.
  std::unique_ptr<OffscreenRenderer> offscreen;
  std::unique_ptr<SceneRenderer> glRenderer;
  UiOverlays overlays;
#endif

  // Also runs on a module whose Build stopped halfway, so each step must accept members that were
  // never made. The order matters: the runtime goes before the events, host classes and clock it
  // was given pointers to, and the log sink and the store go last so that they still serve the
  // runtime's own destruction.
  void TearDown() {
    // First of all, so that a sender that looked the module up before it was unregistered gets
    // Closed from Push and does not fill a queue nobody will empty.
    queue.Close();
#ifdef VELTO_CAPI_HAS_RENDER
    offscreen.reset();
    // Its GL objects belong to the host's context; without that context
    // current they are left to die with it.
    if (glRenderer && eglGetCurrentContext() == EGL_NO_CONTEXT) {
      (void)glRenderer.release();
    }
    glRenderer.reset();
#endif
    runtime.reset();
    controller = nullptr;
    events.reset();
    hosts.reset();
    clock.reset();
    if (log) {
      // The earlier sink goes back before the adapter is freed, so the logger is never left with a
      // pointer to a dead sink. The store below follows the same order.
      SetLogSink(previousLog);
      log.reset();
    }
    if (store) {
      SetPreferenceStore(previousStore);
      store.reset();
    }
  }
};

// Copies the function pointer before the call, so a callback that replaces or removes itself
// affects the next event, not this one.
void EventAdapter::Emit(velto_event_kind kind, int32_t status, const std::string& text) {
  velto_event_fn fn = module_.eventFn;
  if (fn == nullptr) return;
  // The event points into this local string: its text ends with the callback, and a host that
  // wants to keep it must copy it.
  const std::string valid = ToValidUtf8(text);
  velto_event event{kind, status, valid.c_str(), valid.size()};
  try {
    fn(&event, module_.eventUser);
  } catch (...) {
    ++module_.callbackFailures;
    Log::Error("the host's event callback threw; the exception was dropped");
  }
}

// Raises the depth count around the host's function, which makes LoopScope::Enter and CreateModule
// refuse calls from inside it. The catch swallows the callback's exceptions, so the count comes
// down on both paths. The text lasts only as long as the callback.
void LogAdapter::Write(LogLevel level, std::string_view line) {
  const std::string valid = ToValidUtf8(line);
  ++t_inLogCallback;
  try {
    fn_(level == LogLevel::Error ? VELTO_LOG_ERROR : VELTO_LOG_INFO, valid.c_str(), valid.size(),
        user_);
  } catch (...) {
    // Nothing may be logged from here: the log lock is held.
    ++module_.callbackFailures;
  }
  --t_inLogCallback;
}

// The living module and the generation its id carries. `creating` keeps a
// second create out while the first builds outside the lock (building logs,
// and a log callback may send).
std::mutex g_registryMutex;
std::shared_ptr<Module> g_live;
// Moves on at each create and at each destroy. The first module gets 1, destroying it makes this
// 2, and the next module gets 3, so an old id never matches the new module.
uint32_t g_generation = 0;
bool g_creating = false;

// Returns a share of the module, so it cannot be freed under the caller, though it may be torn
// down by another thread unless the caller holds the loop. Null means that the id is stale,
// foreign or null.
std::shared_ptr<Module> Lookup(velto_module_id id) {
  std::lock_guard lock(g_registryMutex);
  if (id.slot != kSlot || id.generation == 0 || id.generation != g_generation) return nullptr;
  return g_live;
}

// Only chooses the message: a null id, often one from a failed create, is told apart from an id
// that has gone stale.
velto_result InvalidHandle(velto_module_id id) {
  if (id.slot == 0 && id.generation == 0) {
    return Fail(VELTO_ERROR_INVALID_HANDLE, "the module id is the null id");
  }
  return Fail(VELTO_ERROR_INVALID_HANDLE,
              "the module id names no living module (destroyed, or never created)");
}

// Holds the loop for one loop call.
class LoopScope {
 public:
  LoopScope() = default;
  LoopScope(const LoopScope&) = delete;
  LoopScope& operator=(const LoopScope&) = delete;
  ~LoopScope() {
    if (module_ != nullptr) {
      // Cleared before the unlock. The other way round, this could wipe the id that the next
      // holder had just stored.
      module_->loopThread.store(std::thread::id{});
      module_->loopMutex.unlock();
    }
  }

  // `nestedOk`: the call may run inside a callback on the module's thread
  // (it then runs without taking the loop again).
  velto_result Enter(velto_module_id id, std::shared_ptr<Module>& out, bool nestedOk = false) {
    // Comes first, before any lock or look-up, and applies to nested calls too: `nestedOk` does
    // not open the log callback.
    if (t_inLogCallback > 0) {
      return Fail(VELTO_ERROR_REENTRANT, "this call cannot be made from inside the log callback");
    }
    out = Lookup(id);
    if (!out) return InvalidHandle(id);
    // Asked before try_lock, because locking a std::mutex that the same thread already holds is
    // undefined.
    if (out->loopThread.load() == std::this_thread::get_id()) {
      // `module_` stays null here, so the inner scope's destructor leaves the outer call's lock
      // alone.
      if (nestedOk) return VELTO_OK;
      return Fail(VELTO_ERROR_REENTRANT,
                  "this call cannot be made from inside a callback of the module");
    }
    // Never waits: a second thread gets BUSY at once and decides for itself whether to try again.
    if (!out->loopMutex.try_lock()) {
      return Fail(VELTO_ERROR_BUSY, "another thread is inside a call of the module");
    }
    // Set before the second look-up, so that the early return there still releases the loop
    // through the destructor.
    module_ = out.get();
    out->loopThread.store(std::this_thread::get_id());
    // Destroyed between the look-up and the lock.
    if (!Lookup(id)) return InvalidHandle(id);
    return VELTO_OK;
  }

 private:
  Module* module_ = nullptr;
};

// Sorts the exception by rethrowing it. std::bad_alloc must be caught before std::exception, its
// base, or running out of memory would be reported as a plain failure.
velto_result Caught(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return Fail(VELTO_ERROR_OUT_OF_MEMORY, "out of memory");
  } catch (const std::exception& ex) {
    return Fail(VELTO_ERROR_FAILED, ex.what());
  } catch (...) {
    return Fail(VELTO_ERROR_FAILED, "an unknown failure");
  }
}

// Runs `body` and turns whatever it throws into a result.
template <typename F>
velto_result Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return Caught(std::current_exception());
  }
}

velto_result CheckString(const char* s, const char* what) {
  if (s == nullptr) return Fail(VELTO_ERROR_INVALID_ARGUMENT, std::string(what) + " is null");
  if (!IsUtf8(s)) return Fail(VELTO_ERROR_INVALID_ARGUMENT, std::string(what) + " is not UTF-8");
  return VELTO_OK;
}

// A command as the host hands it over.
struct CommandView {
  std::string_view object, command, text;
  int landmark = 0;
};

// On success `out` views the three strings.
velto_result CheckCommand(const Module& m, const char* object, const char* command,
                          const char* text, CommandView& out) {
  if (velto_result r = CheckString(object, "the object name"); r != VELTO_OK) return r;
  if (velto_result r = CheckString(command, "the command name"); r != VELTO_OK) return r;
  if (text == nullptr) return Fail(VELTO_ERROR_INVALID_ARGUMENT, "the text is null");
  const size_t length = std::strlen(text);
  if (length > m.config.max_text_bytes) {
    return Fail(VELTO_ERROR_TOO_LARGE, std::string("the text of '") + command + "' has " +
                                           std::to_string(length) + " bytes, more than the " +
                                           std::to_string(m.config.max_text_bytes) + " allowed");
  }
  if (!IsUtf8(std::string_view(text, length))) {
    return Fail(VELTO_ERROR_INVALID_ARGUMENT, "the text is not UTF-8");
  }
  out.object = object;
  out.command = command;
  out.text = std::string_view(text, length);
  out.landmark = LandmarkKind(out.object, out.command);
  return VELTO_OK;
}

OneEuroParams OneEuroFrom(const velto_one_euro& p) {
  return OneEuroParams{p.min_cutoff, p.beta, p.derivative_cutoff};
}

// Turns the C flags into booleans, where any non-zero value counts as true; CheckConfig rejects
// flags other than 0 and 1 before it calls this.
MotionQualityConfig MotionQualityFrom(const velto_config& c) {
  MotionQualityConfig m;
  m.filter = c.landmark_filter != 0;
  m.faceFilter = OneEuroFrom(c.face_filter);
  m.poseFilter = OneEuroFrom(c.pose_filter);
  m.handFilter = OneEuroFrom(c.hand_filter);
  m.rejectJumps = c.reject_jumps != 0;
  m.faceMaxSpeed = c.face_max_speed;
  m.poseMaxSpeed = c.pose_max_speed;
  m.handMaxSpeed = c.hand_max_speed;
  m.lossEasing = c.loss_easing != 0;
  m.lossTimeout = c.loss_timeout;
  m.lossEaseSeconds = c.loss_ease_seconds;
  m.resumeSpeed = c.resume_speed;
  return m;
}

velto_one_euro OneEuroOf(const OneEuroParams& p) {
  return velto_one_euro{p.minCutoff, p.beta, p.derivativeCutoff};
}

// Stops at the first rule broken, with a message naming it. CreateModule calls this before it
// claims the registry, so a refused configuration leaves no trace.
velto_result CheckConfig(const velto_config& c) {
  auto bad = [](const std::string& why) { return Fail(VELTO_ERROR_INVALID_ARGUMENT, why); };
  if (c.internal_cookie != kCookie) {
    return bad("the configuration was not made by velto_config_default");
  }
  if (c.screen_width < 1 || c.screen_height < 1 || c.screen_width > Screen::kMaxSide ||
      c.screen_height > Screen::kMaxSide) {
    return bad("the screen size " + std::to_string(c.screen_width) + "x" +
               std::to_string(c.screen_height) + " is outside 1..16384");
  }
  // The finite test is needed because NaN compares false with both bounds and would slip through
  // them.
  if (!std::isfinite(c.fixed_step) || c.fixed_step < 0.0001 || c.fixed_step > 1) {
    return bad("the fixed step " + std::to_string(c.fixed_step) + " s is outside [0.0001, 1]");
  }
  if (c.max_steps_per_advance < 1 || c.max_steps_per_advance > 1000) {
    return bad("max_steps_per_advance " + std::to_string(c.max_steps_per_advance) +
               " is outside [1, 1000]");
  }
  if (c.clock != VELTO_CLOCK_VIRTUAL && c.clock != VELTO_CLOCK_MONOTONIC) {
    return bad("the clock is neither VELTO_CLOCK_VIRTUAL nor VELTO_CLOCK_MONOTONIC");
  }
  if (c.queue_capacity < 1 || c.queue_capacity > kMaxQueueCapacity) {
    return bad("queue_capacity " + std::to_string(c.queue_capacity) + " is outside [1, 1048576]");
  }
  // The queue's budget must cover the longest text allowed, or a text that passed CheckCommand
  // could be too long for even an empty queue.
  if (c.max_text_bytes < 1 || c.max_queued_bytes < c.max_text_bytes) {
    return bad("max_text_bytes must be at least 1 and at most max_queued_bytes");
  }
  if (c.secondary_motion != 0 && c.secondary_motion != 1) {
    return bad("secondary_motion " + std::to_string(c.secondary_motion) + " is neither 0 nor 1");
  }
  for (const auto& [name, value] :
       {std::pair{"landmark_filter", c.landmark_filter}, std::pair{"reject_jumps", c.reject_jumps},
        std::pair{"loss_easing", c.loss_easing}}) {
    if (value != 0 && value != 1) {
      return bad(std::string(name) + " " + std::to_string(value) + " is neither 0 nor 1");
    }
  }
  // The runtime's own check sets the rules for the filter values; its Error becomes an ordinary
  // refusal that carries its text.
  try {
    CheckMotionQualityConfig(MotionQualityFrom(c));
  } catch (const Error& e) {
    return bad(e.what());
  }
  if (c.preferences_path != nullptr && !IsUtf8(c.preferences_path)) {
    return bad("the preferences path is not UTF-8");
  }
  return VELTO_OK;
}

// Puts the module together in the order that its parts depend on each other: store and log sink
// before the runtime, so that both are in place while it is built, then the scene, which needs the
// runtime and the events. It may throw at any step; CreateModule then calls TearDown on what
// exists.
velto_result Build(Module& m, std::unique_ptr<HostClasses> hosts) {
  const velto_config& c = m.config;
  m.hosts = std::move(hosts);
  // A null path and an empty one mean the same: preferences kept in memory, with no database file.
  const std::string path = c.preferences_path ? c.preferences_path : "";
  m.store = path.empty() ? NewMemoryPreferences() : OpenSqlitePreferences(path);
  // Remembered before it is replaced, as TearDown has to restore it.
  m.previousStore = GetPreferenceStore();
  SetPreferenceStore(m.store.get());
  if (c.log != nullptr) {
    m.log = std::make_unique<LogAdapter>(m, c.log, c.log_user_data);
    m.previousLog = SetLogSink(m.log.get());
  }

  RuntimeConfig rc;
  rc.screenWidth = c.screen_width;
  rc.screenHeight = c.screen_height;
  rc.fixedDeltaTime = c.fixed_step;
  rc.maxStepsPerFrame = c.max_steps_per_advance;
  // The intake queue enforces the caps before the runtime sees a command,
  // so the runtime's own never refuse one.
  rc.maxQueuedCommands = c.queue_capacity;
  rc.maxCommandTextBytes = c.max_text_bytes;
  rc.maxQueuedTextBytes = c.max_queued_bytes;
  rc.preferencesPath = path;
  rc.secondaryMotion = c.secondary_motion != 0;
  rc.motionQuality = MotionQualityFrom(c);
  // With the virtual clock `m.clock` stays null, and the runtime is given that null pointer.
  if (c.clock == VELTO_CLOCK_MONOTONIC) m.clock = std::make_unique<MonotonicClock>();
  m.runtime = std::make_unique<Runtime>(rc, m.clock.get());
  m.events = std::make_unique<EventAdapter>(m);
  SDKVelto::ControllerEnvironment env;
  env.hostClasses = m.hosts.get();
  env.events = m.events.get();
  m.controller = SDKVelto::BuildDefaultScene(*m.runtime, env);
  // The queued commands go to the frame straight from their slots.
  m.runtime->SetCommandSource([&m] {
    for (const QueuedCommand& q : m.delivering) m.runtime->Deliver(q.object, q.command, q.text);
  });
  return VELTO_OK;
}

// Takes the waiting commands out before the frame runs. A command sent during the frame, for
// example from an event callback, lands in the queue and waits for the next advance. The caller
// must hold the loop.
velto_result Advance(Module& m, double seconds) {
  m.queue.TakeAll(m.delivering);
  m.runtime->Frame(seconds);
  return Ok();
}

}  // namespace

// Returns the result it was given, so callers can write `return Fail(...)`. If storing the message
// runs out of memory, the message is dropped and the result code still reaches the host.
velto_result Fail(velto_result result, const std::string& message) {
  try {
    t_lastError = message;
  } catch (...) {
    t_lastError.clear();
  }
  return result;
}

// Takes ownership of `hosts`, which may be null. It claims the registry under the lock, builds
// outside it, and publishes the module under the lock again.
velto_result CreateModule(const velto_config* config, std::unique_ptr<HostClasses> hosts,
                          velto_module_id* out) {
  return Guarded([&]() -> velto_result {
    // Done before any check, so each failure with a valid out-pointer leaves the null id behind.
    if (out != nullptr) *out = velto_module_id{0, 0};
    if (t_inLogCallback > 0) {
      return Fail(VELTO_ERROR_REENTRANT, "a module cannot be created from inside the log callback");
    }
    if (config == nullptr) return Fail(VELTO_ERROR_INVALID_ARGUMENT, "the configuration is null");
    if (out == nullptr) return Fail(VELTO_ERROR_INVALID_ARGUMENT, "the id out-pointer is null");
    if (velto_result r = CheckConfig(*config); r != VELTO_OK) return r;
    {
      std::lock_guard lock(g_registryMutex);
      if (g_live || g_creating) {
        return Fail(VELTO_ERROR_MODULE_EXISTS,
                    "a velto module already lives in this process: velto runs one module per "
                    "process; destroy it first");
      }
      g_creating = true;
    }
    auto module = std::make_shared<Module>(*config);
    // The configuration's path pointer belongs to the caller.
    velto_result r = VELTO_OK;
    try {
      r = Build(*module, std::move(hosts));
    } catch (...) {
      r = Caught(std::current_exception());
    }
    if (r != VELTO_OK) {
      // Copied first, because log callbacks during the teardown may call into velto on this thread
      // and replace the message.
      const std::string message = t_lastError;
      module->TearDown();
      std::lock_guard lock(g_registryMutex);
      g_creating = false;
      return Fail(r, "creating the module failed: " + message);
    }
    std::lock_guard lock(g_registryMutex);
    g_creating = false;
    // Published only when complete: until now no id could find the module, so no other thread
    // could see it half built.
    g_live = std::move(module);
    // 0 is skipped when the counter wraps, since Lookup takes generation 0 as never valid.
    if (++g_generation == 0) g_generation = 1;
    *out = velto_module_id{kSlot, g_generation};
    return Ok();
  });
}

}  // namespace velto::capi

using velto::capi::Fail;
using velto::capi::Guarded;
using velto::capi::LoopScope;
using velto::capi::Module;
using velto::capi::Ok;

extern "C" {

const char* velto_result_name(velto_result result) {
  // Read as an int: a C caller may pass any value, which C++ must not load
  // as the enum.
  int value = 0;
  std::memcpy(&value, &result, sizeof value);
  switch (value) {
    case VELTO_OK:
      return "OK";
    case VELTO_ERROR_INVALID_ARGUMENT:
      return "INVALID_ARGUMENT";
    case VELTO_ERROR_INVALID_HANDLE:
      return "INVALID_HANDLE";
    case VELTO_ERROR_MODULE_EXISTS:
      return "MODULE_EXISTS";
    case VELTO_ERROR_QUEUE_FULL:
      return "QUEUE_FULL";
    case VELTO_ERROR_TOO_LARGE:
      return "TOO_LARGE";
    case VELTO_ERROR_REENTRANT:
      return "REENTRANT";
    case VELTO_ERROR_BUSY:
      return "BUSY";
    case VELTO_ERROR_NOT_AVAILABLE:
      return "NOT_AVAILABLE";
    case VELTO_ERROR_FAILED:
      return "FAILED";
    case VELTO_ERROR_OUT_OF_MEMORY:
      return "OUT_OF_MEMORY";
  }
  return "UNKNOWN";
}

// The pointer leads into this thread's own string. The next velto call on the same thread that
// succeeds or fails may change it, so a host that keeps the text must copy it.
const char* velto_last_error(void) { return velto::capi::t_lastError.c_str(); }

const char* velto_version(void) { return VELTO_VERSION_STRING; }

// The only source of a configuration that CheckConfig accepts, because it sets the cookie. Hosts
// start from this and change single fields.
velto_config velto_config_default(void) {
  velto_config c{};
  c.screen_width = 1080;
  c.screen_height = 1920;
  c.preferences_path = nullptr;
  c.fixed_step = 0.02;
  c.max_steps_per_advance = 10;
  c.clock = VELTO_CLOCK_VIRTUAL;
  c.queue_capacity = 1024;
  // 16 MiB for one text against 64 MiB for the whole queue, so four texts of full length reach the
  // byte limit well before 1024 commands are waiting.
  c.max_text_bytes = size_t{16} << 20;
  c.max_queued_bytes = size_t{64} << 20;
  c.log = nullptr;
  c.log_user_data = nullptr;
  c.secondary_motion = 1;
  // The motion defaults are read from a default-constructed MotionQualityConfig, so the C API
  // follows the runtime's values instead of repeating them.
  const velto::MotionQualityConfig m;
  c.landmark_filter = m.filter ? 1 : 0;
  c.face_filter = velto::capi::OneEuroOf(m.faceFilter);
  c.pose_filter = velto::capi::OneEuroOf(m.poseFilter);
  c.hand_filter = velto::capi::OneEuroOf(m.handFilter);
  c.reject_jumps = m.rejectJumps ? 1 : 0;
  c.face_max_speed = m.faceMaxSpeed;
  c.pose_max_speed = m.poseMaxSpeed;
  c.hand_max_speed = m.handMaxSpeed;
  c.loss_easing = m.lossEasing ? 1 : 0;
  c.loss_timeout = m.lossTimeout;
  c.loss_ease_seconds = m.lossEaseSeconds;
  c.resume_speed = m.resumeSpeed;
  c.internal_cookie = velto::capi::kCookie;
  return c;
}

velto_result velto_module_create(const velto_config* config, velto_module_id* out) {
  return velto::capi::CreateModule(config, nullptr, out);
}

// Holding the loop means that no other loop call is under way, and a call from one of the module's
// callbacks is refused. The module is unregistered before it is torn down, so from then on new
// calls fail in Lookup rather than meet a half-dismantled module.
velto_result velto_module_destroy(velto_module_id id) {
  return Guarded([&]() -> velto_result {
    std::shared_ptr<Module> m;
    LoopScope scope;
    if (velto_result r = scope.Enter(id, m); r != VELTO_OK) return r;
    {
      std::lock_guard lock(velto::capi::g_registryMutex);
      if (velto::capi::g_live != m) return velto::capi::InvalidHandle(id);
      // `m` still holds a share, so nothing is destroyed here under the registry lock.
      velto::capi::g_live.reset();
      // The generation moves on, so every copy of the id stops matching.
      if (++velto::capi::g_generation == 0) velto::capi::g_generation = 1;
    }
    m->TearDown();
    return Ok();
  });
}

// The answer can be out of date as soon as it is given if another thread destroys the module.
// Leaves the last-error message as it was.
bool velto_module_is_valid(velto_module_id id) {
  try {
    return velto::capi::Lookup(id) != nullptr;
  } catch (...) {
    return false;
  }
}

// Takes no LoopScope, so it works from any thread, during an advance and inside callbacks, the log
// callback included. The command only waits in the queue until an advance takes it; success here
// does not tell whether the controller accepts it.
velto_result velto_module_send(velto_module_id id, const char* object, const char* command,
                               const char* text) {
  return Guarded([&]() -> velto_result {
    std::shared_ptr<Module> m = velto::capi::Lookup(id);
    if (!m) return velto::capi::InvalidHandle(id);
    velto::capi::CommandView view;
    if (velto_result r = velto::capi::CheckCommand(*m, object, command, text, view);
        r != VELTO_OK) {
      // Counts malformed and oversized commands as well as those a full queue turns away. A call
      // with a dead id has no module to count in.
      ++m->refused;
      return r;
    }
    // The sending thread's command: filled outside the queue's lock, it
    // swaps buffers with a slot and keeps the slot's old ones for the next.
    thread_local velto::capi::QueuedCommand staged;
    staged.Assign(view.object, view.command, view.text, view.landmark);
    const velto::capi::IntakeQueue::Outcome outcome = m->queue.Push(staged);
    // A thread keeps a landmark message's buffers, not a picture's.
    if (staged.Retained() > velto::capi::kKeptPerThread) staged.Release();
    switch (outcome) {
      case velto::capi::IntakeQueue::Outcome::Queued:
        ++m->queued;
        return Ok();
      case velto::capi::IntakeQueue::Outcome::Full:
        ++m->refused;
        return Fail(VELTO_ERROR_QUEUE_FULL,
                    std::string("the command queue is full; '") + command +
                        "' was not queued (advance the module, then send it again)");
      // The module was destroyed after the look-up above. This reads as a stale id and is not
      // counted as refused.
      case velto::capi::IntakeQueue::Outcome::Closed:
        break;
    }
    return velto::capi::InvalidHandle(id);
  });
}

// Runs the command at once on the calling thread, past the queue: it overtakes commands that were
// sent earlier and are still waiting. Unlike a send, it reports the controller's own failure to
// the caller.
velto_result velto_module_call(velto_module_id id, const char* object, const char* command,
                               const char* text) {
  return Guarded([&]() -> velto_result {
    std::shared_ptr<Module> m;
    LoopScope scope;
    if (velto_result r = scope.Enter(id, m); r != VELTO_OK) return r;
    velto::capi::CommandView view;
    if (velto_result r = velto::capi::CheckCommand(*m, object, command, text, view);
        r != VELTO_OK) {
      return r;
    }
    // Counted before the outcome is known, so a failed call shows in both the delivered and the
    // failed totals. Arguments refused above count in neither.
    ++m->calledDelivered;
    if (std::string_view(object) != SDKVelto::MainController::kObjectName) {
      ++m->calledFailures;
      return Fail(VELTO_ERROR_FAILED,
                  std::string("no object '") + object + "' takes host commands");
    }
    try {
      m->controller->Dispatch(view.command, view.text);
    } catch (...) {
      ++m->calledFailures;
      // Only counted here; Guarded turns the exception into the result and message.
      throw;
    }
    return Ok();
  });
}

velto_result velto_module_advance(velto_module_id id, double seconds) {
  return Guarded([&]() -> velto_result {
    std::shared_ptr<Module> m;
    LoopScope scope;
    if (velto_result r = scope.Enter(id, m); r != VELTO_OK) return r;
    if (!std::isfinite(seconds) || seconds < 0 || seconds > velto::capi::kMaxAdvanceSeconds) {
      return Fail(VELTO_ERROR_INVALID_ARGUMENT,
                  "the time to advance by must be finite and in [0, 3600] seconds");
    }
    // Kept current here too, so a host that switches to velto_module_advance_realtime is charged
    // only for the time since this call.
    m->lastRealtime = std::chrono::steady_clock::now();
    return velto::capi::Advance(*m, seconds);
  });
}

// The first advance of a module runs with 0 seconds, as there is nothing to measure from. Later
// ones use the time since the previous advance: after a two-hour pause the step is 3600 seconds,
// and the rest is dropped.
velto_result velto_module_advance_realtime(velto_module_id id) {
  return Guarded([&]() -> velto_result {
    std::shared_ptr<Module> m;
    LoopScope scope;
    if (velto_result r = scope.Enter(id, m); r != VELTO_OK) return r;
    const auto now = std::chrono::steady_clock::now();
    double seconds = 0;
    if (m->lastRealtime) {
      seconds = std::chrono::duration<double>(now - *m->lastRealtime).count();
      seconds = std::clamp(seconds, 0.0, velto::capi::kMaxAdvanceSeconds);
    }
    m->lastRealtime = now;
    return velto::capi::Advance(*m, seconds);
  });
}

velto_result velto_module_set_screen_size(velto_module_id id, int32_t width, int32_t height) {
  return Guarded([&]() -> velto_result {
    std::shared_ptr<Module> m;
    LoopScope scope;
    if (velto_result r = scope.Enter(id, m); r != VELTO_OK) return r;
    if (width < 1 || height < 1 || width > velto::Screen::kMaxSide ||
        height > velto::Screen::kMaxSide) {
      return Fail(VELTO_ERROR_INVALID_ARGUMENT, "the screen size " + std::to_string(width) + "x" +
                                                    std::to_string(height) +
                                                    " is outside 1..16384");
    }
    m->runtime->screen().SetSize(width, height);
    return Ok();
  });
}

// Replaces the touch state as a whole. Every touch is checked before any is handed over, so one
// bad entry leaves the earlier state in place. A count of 0 is valid, even with a null pointer,
// and passes an empty set.
velto_result velto_module_touch(velto_module_id id, const velto_touch* touches, size_t count) {
  return Guarded([&]() -> velto_result {
    std::shared_ptr<Module> m;
    LoopScope scope;
    if (velto_result r = scope.Enter(id, m); r != VELTO_OK) return r;
    if (count > 0 && touches == nullptr) {
      return Fail(VELTO_ERROR_INVALID_ARGUMENT, "the touches are null");
    }
    if (count > velto::capi::kMaxTouches) {
      return Fail(VELTO_ERROR_INVALID_ARGUMENT,
                  std::to_string(count) + " touches are more than the 10 a screen reports");
    }
    for (size_t i = 0; i < count; ++i) {
      const velto_touch& t = touches[i];
      if (t.phase < VELTO_TOUCH_BEGAN || t.phase > VELTO_TOUCH_CANCELED || !std::isfinite(t.x) ||
          !std::isfinite(t.y)) {
        return Fail(
            VELTO_ERROR_INVALID_ARGUMENT,
            "touch " + std::to_string(i) + " has an unknown phase or a non-finite position");
      }
    }
    std::array<velto::Touch, velto::capi::kMaxTouches> snapshot{};
    for (size_t i = 0; i < count; ++i) {
      snapshot[i].fingerId = touches[i].id;
      // A plain cast: the C phases and velto::TouchPhase must keep the same numbering.
      snapshot[i].phase = static_cast<velto::TouchPhase>(touches[i].phase);
      snapshot[i].position = velto::Vector2{touches[i].x, touches[i].y};
    }
    try {
      m->runtime->input().SetTouches(std::span<const velto::Touch>(snapshot.data(), count));
    } catch (const velto::Error& e) {
      return Fail(VELTO_ERROR_INVALID_ARGUMENT, e.what());
    }
    return Ok();
  });
}

// Draws into the host's context, which must be current on the calling thread. The size is checked
// before the renderer is asked for, so a build without one still reports a bad size as such.
velto_result velto_module_render_gl(velto_module_id id, int32_t width, int32_t height) {
  return Guarded([&]() -> velto_result {
    std::shared_ptr<Module> m;
    LoopScope scope;
    if (velto_result r = scope.Enter(id, m); r != VELTO_OK) return r;
    if (width < 1 || height < 1 || width > velto::Screen::kMaxSide ||
        height > velto::Screen::kMaxSide) {
      return Fail(VELTO_ERROR_INVALID_ARGUMENT, "the render size is outside 1..16384");
    }
#ifdef VELTO_CAPI_HAS_RENDER
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) {
      return Fail(VELTO_ERROR_INVALID_ARGUMENT,
                  "no OpenGL ES context is current on the calling thread");
    }
    velto::Camera* camera = m->runtime->mainCamera();
    if (camera == nullptr) return Fail(VELTO_ERROR_FAILED, "the scene has no main camera");
    // Made in whichever context is current at the first call and then kept for later ones.
    if (!m->glRenderer) m->glRenderer = std::make_unique<velto::SceneRenderer>();
    m->glRenderer->Render(m->runtime->scene(), *camera, width, height,
                          m->overlays.Build(m->runtime->scene(), m->runtime->screen()));
    return Ok();
#else
    return Fail(VELTO_ERROR_NOT_AVAILABLE, "this build of velto has no renderer");
#endif
  });
}

// Renders in velto's own context, so the host needs none. The caller's buffer must hold `height`
// rows of `stride` bytes.
velto_result velto_module_render_rgba(velto_module_id id, uint8_t* pixels, int32_t width,
                                      int32_t height, size_t stride) {
  return Guarded([&]() -> velto_result {
    std::shared_ptr<Module> m;
    LoopScope scope;
    if (velto_result r = scope.Enter(id, m); r != VELTO_OK) return r;
    if (pixels == nullptr) return Fail(VELTO_ERROR_INVALID_ARGUMENT, "the pixel buffer is null");
    if (width < 1 || height < 1 || width > velto::Screen::kMaxSide ||
        height > velto::Screen::kMaxSide) {
      return Fail(VELTO_ERROR_INVALID_ARGUMENT, "the render size is outside 1..16384");
    }
    // Computed in size_t, so that 4 * width cannot overflow an int32_t.
    if (stride < size_t{4} * static_cast<size_t>(width)) {
      return Fail(VELTO_ERROR_INVALID_ARGUMENT, "the row stride is less than 4 * width bytes");
    }
#ifdef VELTO_CAPI_HAS_RENDER
    // A tighter limit than the one above, and one that applies to offscreen frames only.
    if (width > velto::OffscreenRenderer::kMaxSide || height > velto::OffscreenRenderer::kMaxSide) {
      return Fail(VELTO_ERROR_INVALID_ARGUMENT, "offscreen frames are at most 8192 pixels a side");
    }
    velto::Camera* camera = m->runtime->mainCamera();
    if (camera == nullptr) return Fail(VELTO_ERROR_FAILED, "the scene has no main camera");
    if (!m->offscreen) {
      velto::OffscreenOptions o;
      o.width = width;
      o.height = height;
      m->offscreen = std::make_unique<velto::OffscreenRenderer>(o);
    } else if (m->offscreen->width() != width || m->offscreen->height() != height) {
      m->offscreen->Resize(width, height);
    }
    const velto::Image& frame = m->offscreen->RenderScene(
        m->runtime->scene(), *camera, m->overlays.Build(m->runtime->scene(), m->runtime->screen()));
    const size_t row = size_t{4} * static_cast<size_t>(width);
    // The rendered rows are packed while the host's may be padded: at width 100 and stride 512,
    // 400 bytes are copied per row and the other 112 stay untouched.
    for (int y = 0; y < height; ++y) {
      std::memcpy(pixels + static_cast<size_t>(y) * stride,
                  frame.rgba.data() + static_cast<size_t>(y) * row, row);
    }
    return Ok();
#else
    return Fail(VELTO_ERROR_NOT_AVAILABLE, "this build of velto has no renderer");
#endif
  });
}

// A null `fn` turns events off. Function and user data change together under the loop, so an event
// on the loop thread never sees one without the other.
velto_result velto_module_set_event_callback(velto_module_id id, velto_event_fn fn,
                                             void* user_data) {
  return Guarded([&]() -> velto_result {
    std::shared_ptr<Module> m;
    LoopScope scope;
    if (velto_result r = scope.Enter(id, m, /*nestedOk=*/true); r != VELTO_OK) return r;
    m->eventFn = fn;
    m->eventUser = user_data;
    return Ok();
  });
}

// May be called from an event callback, where it shows the frame in progress. Sends go on
// meanwhile, so the queue figures are read one after another and need not add up exactly.
velto_result velto_module_get_stats(velto_module_id id, velto_stats* out) {
  return Guarded([&]() -> velto_result {
    std::shared_ptr<Module> m;
    LoopScope scope;
    if (velto_result r = scope.Enter(id, m, /*nestedOk=*/true); r != VELTO_OK) return r;
    if (out == nullptr) return Fail(VELTO_ERROR_INVALID_ARGUMENT, "the stats out-pointer is null");
    const velto::Runtime& rt = *m->runtime;
    velto_stats s{};
    s.commands_queued = m->queued.load();
    // Commands can wait in two places, the intake queue and the runtime, and the host sees the
    // sum.
    s.commands_waiting = m->queue.size() + rt.QueuedCommands();
    s.landmarks_dropped = m->queue.dropped();
    s.commands_refused = m->refused.load();
    // Adds the commands run by velto_module_call, which the runtime's own counters do not include:
    // 5 from frames and 2 called directly give 7.
    s.commands_delivered = rt.CommandsDelivered() + m->calledDelivered;
    s.command_failures = rt.CommandFailures() + m->calledFailures;
    s.step_failures = rt.StepFailures();
    s.callback_failures = m->callbackFailures.load();
    s.steps = rt.StepCount();
    s.frames = rt.FrameCount();
    s.time = rt.TimeAsDouble();
    *out = s;
    return Ok();
  });
}

}  // extern "C"
