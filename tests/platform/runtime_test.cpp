/*
 * Drives Runtime frame by frame and checks what runs, in which order and at what engine time. Most
 * tests watch it through a journal or a list filled by component hooks, command handlers and frame
 * hooks, and compare the whole sequence after one or more calls to Frame. Within a frame, queued
 * commands are delivered first, then come the fixed steps with their after-step hooks, then
 * Update, the pointer hooks, the draw hook and the OnDestroy calls. Time comes from the arguments
 * to Frame, so the step counts are exact; captured logs show the failures a frame swallows.
 */
#include "platform/scene/runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/log.h"

namespace velto {
namespace {

using Journal = std::vector<std::string>;

// Writes each hook it gets to the journal as "hook:name".
class Recorder : public Component {
 public:
  explicit Recorder(Journal* journal) : journal_(journal) {}
  std::function<void(Recorder&)> onFixed;  // extra work inside FixedUpdate
  // Both are read during FixedUpdate, so a test can look at the in-step values after the frame has
  // ended.
  float stepSeen = 0, deltaSeen = 0;

 protected:
  void Awake() override { Note("Awake"); }
  void Start() override { Note("Start"); }
  void FixedUpdate() override {
    Note("Fixed");
    stepSeen = runtime()->FixedDeltaTime();
    deltaSeen = runtime()->DeltaTime();
    // Runs after the journal entry and the two readings, so a callback that throws still leaves
    // "Fixed" in the journal.
    if (onFixed) onFixed(*this);
  }
  void Update() override { Note("Update"); }
  void OnDestroy() override { Note("OnDestroy"); }

 private:
  void Note(const char* hook) { journal_->push_back(std::string(hook) + ":" + name()); }
  Journal* journal_;
};

class RuntimeTest : public ::testing::Test {
 protected:
  // Sets up one handler and one hook per kind, each writing to the journal. The "Host" handler
  // notes a command before acting on it, so even "Throw" leaves an entry.
  RuntimeTest() {
    rt.SetCommandHandler("Host", [this](std::string_view c, std::string_view t) {
      const std::string cmd(c), text(t);
      journal.push_back("cmd:" + cmd);
      if (cmd == "Add") Add(text);
      if (cmd == "AddAndDestroy") rt.scene().Destroy(Add(text)->gameObject());
      if (cmd == "Destroy") rt.scene().Destroy(rt.scene().Find(text));
      if (cmd == "Throw") throw Error("bad " + text);
    });
    rt.AddAfterStepHook([this] { journal.push_back("rig"); });
    rt.AddPointerHook([this] { journal.push_back("pointer"); });
    rt.SetDrawHook([this] { journal.push_back("draw"); });
  }
  Recorder* Add(const std::string& name) {
    return rt.scene().CreateObject(name)->AddComponent<Recorder>(&journal);
  }
  // Empties the journal as it returns it, so each check sees just what happened since the last
  // one.
  Journal Take() { return std::exchange(journal, {}); }

  // The journal outlives the runtime: teardown writes OnDestroy into it.
  Journal journal;
  // Declared before rt, and so destroyed after it: lines logged during teardown still have
  // somewhere to go.
  CapturedLog log;
  Runtime rt;
};

TEST_F(RuntimeTest, FrameRunsItsPhasesInOrder) {
  rt.Post("Host", "Add", "a");
  rt.Frame(0.04);  // two steps; what the command added starts on the next frame
  // Two steps were due, hence two "rig" entries: after-step hooks run even when no component takes
  // part in the step.
  EXPECT_EQ(Take(), (Journal{"cmd:Add", "Awake:a", "rig", "rig", "pointer", "draw"}));
  rt.Frame(0.02);
  EXPECT_EQ(Take(), (Journal{"Start:a", "Fixed:a", "rig", "Update:a", "pointer", "draw"}));
  rt.Post("Host", "Destroy", "a");
  rt.Frame(0.01);  // no step due
  // The object leaves the frame as soon as Destroy is called, so there is no Update:a, but its
  // OnDestroy waits until after the draw.
  EXPECT_EQ(Take(), (Journal{"cmd:Destroy", "pointer", "draw", "OnDestroy:a"}));
  rt.Frame(0.01);
  // The 10 ms left over from the frame before and these 10 ms make one 20 ms step.
  EXPECT_EQ(Take(), (Journal{"rig", "pointer", "draw"}));
  EXPECT_EQ(rt.FrameCount(), 4);
  // 2 + 1 + 0 + 1 steps over the four frames.
  EXPECT_EQ(rt.StepCount(), 4);
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(RuntimeTest, StartRules) {
  Recorder* a = Add("a");  // added outside a frame
  a->gameObject()->SetActive(false);
  Take();
  rt.Frame(0.02);
  EXPECT_EQ(Take(), (Journal{"rig", "pointer", "draw"})) << "inactive: no Start yet";
  a->gameObject()->SetActive(true);
  rt.Frame(0.02);
  EXPECT_EQ(Take(), (Journal{"Start:a", "Fixed:a", "rig", "Update:a", "pointer", "draw"}));

  // Destroyed in the command that added it: never starts, OnDestroy once.
  rt.Post("Host", "AddAndDestroy", "b");
  rt.Frame(0.02);
  EXPECT_EQ(Take(), (Journal{"cmd:AddAndDestroy", "Awake:b", "Fixed:a", "rig", "Update:a",
                             "pointer", "draw", "OnDestroy:b"}));

  // Added inside a fixed step: starts before the next step, not in this one.
  a->onFixed = [this](Recorder& self) {
    self.onFixed = nullptr;
    Add("c");
  };
  rt.Frame(0.04);
  EXPECT_EQ(Take(), (Journal{"Fixed:a", "Awake:c", "rig", "Start:c", "Fixed:a", "Fixed:c", "rig",
                             "Update:a", "Update:c", "pointer", "draw"}));
}

TEST_F(RuntimeTest, FailuresAreLoggedAndTheNextOneRuns) {
  Recorder* a = Add("a");
  Add("b");
  a->onFixed = [](Recorder&) { throw Error("step broke"); };
  rt.Post("Host", "Throw", "input");
  // No handler has this name, so the command fails at delivery; Post itself does not check the
  // target.
  rt.Post("Nobody", "Hello", "");
  rt.Post("Host", "After", "");
  rt.AddAfterStepHook([] { throw std::runtime_error("rig broke"); });
  Take();
  rt.Frame(0.04);
  Journal j = Take();
  // A throwing FixedUpdate on a does not keep b from its own, and a failed step does not stop the
  // after-step hooks, the second step or the rest of the frame.
  EXPECT_EQ(j, (Journal{"cmd:Throw", "cmd:After", "Start:a", "Start:b", "Fixed:a", "Fixed:b", "rig",
                        "Fixed:a", "Fixed:b", "rig", "Update:a", "Update:b", "pointer", "draw"}));
  EXPECT_EQ(log.errors(), (std::vector<std::string>{
                              "Command 'Throw' failed: bad input",
                              "Command 'Hello' failed: no object 'Nobody' takes host commands",
                              "Fixed step 1 failed: step broke",
                              "Fixed step 1 failed after the step: rig broke",
                              "Fixed step 2 failed: step broke",
                              "Fixed step 2 failed after the step: rig broke",
                          }));
  // Delivered counts the commands that reached a handler, Throw and After. Failures are Throw and
  // Hello, so Throw is in both counts.
  EXPECT_EQ(rt.CommandsDelivered(), 2u);
  EXPECT_EQ(rt.CommandFailures(), 2u);
  // Two steps, each with one failing component and one failing hook.
  EXPECT_EQ(rt.StepFailures(), 4u);
}

TEST_F(RuntimeTest, StepDurationIsReadableInsideTheStep) {
  Recorder* a = Add("a");
  // Runs two 20 ms steps and carries 10 ms. DeltaTime() gives the step length inside a step and
  // the whole frame's 50 ms outside one.
  rt.Frame(0.05);
  EXPECT_FLOAT_EQ(a->stepSeen, 0.02f);
  EXPECT_FLOAT_EQ(a->deltaSeen, 0.02f);
  EXPECT_FLOAT_EQ(rt.DeltaTime(), 0.05f);
  EXPECT_FALSE(rt.InFixedStep());
}

TEST_F(RuntimeTest, CommandsPostedDuringDeliveryWaitForTheNextFrame) {
  rt.SetCommandHandler("Echo", [this](std::string_view c, std::string_view) {
    const std::string cmd(c);
    journal.push_back("echo:" + cmd);
    if (cmd == "first") rt.Post("Echo", "second", "");
  });
  rt.Post("Echo", "first", "");
  // A frame of zero length still delivers commands and runs the pointer and draw hooks, but no
  // step or Update is due.
  rt.Frame(0);
  rt.Frame(0);
  EXPECT_EQ(Take(), (Journal{"echo:first", "pointer", "draw", "echo:second", "pointer", "draw"}));
}

TEST_F(RuntimeTest, HooksCanRemoveThemselvesWhileRunning) {
  Runtime::HookId id = 0;
  int runs = 0;
  // The lambda holds id by reference and reads it when it runs, by which time the assignment has
  // been made.
  id = rt.AddAfterStepHook([&] {
    ++runs;
    rt.RemoveHook(id);
  });
  // Long enough for several steps, so a hook that stayed registered would run more than once.
  rt.Frame(0.1);
  EXPECT_EQ(runs, 1);
  // The draw hook may replace itself.
  rt.SetDrawHook([this] {
    journal.push_back("old draw");
    // Takes effect from the next frame; the running hook finishes and the new one is not called in
    // the same draw.
    rt.SetDrawHook([this] { journal.push_back("new draw"); });
  });
  Take();
  rt.Frame(0);
  rt.Frame(0);
  EXPECT_EQ(Take(), (Journal{"pointer", "old draw", "pointer", "new draw"}));
}

TEST_F(RuntimeTest, BadFrameTimesAndReentryThrow) {
  EXPECT_THROW(rt.Frame(-0.01), Error);
  EXPECT_THROW(rt.Frame(NAN), Error);
  EXPECT_THROW(rt.Frame(INFINITY), Error);
  // The inner call throws inside the draw hook, and the outer frame logs that as a draw failure
  // instead of passing it on.
  rt.SetDrawHook([this] { rt.Frame(0.01); });
  rt.Frame(0.01);
  EXPECT_TRUE(log.Contains("Draw failed: Frame cannot run inside a frame"));
  // Neither the three refused times nor the nested call counts as a frame.
  EXPECT_EQ(rt.FrameCount(), 1);
}

TEST(RuntimeConfig, OutOfRangeValuesAreRefused) {
  // Starts from valid defaults and lets the caller spoil one field, so a throw from the
  // constructor can be put down to that field.
  auto make = [](auto edit) {
    RuntimeConfig c;
    edit(c);
    Runtime rt(c);
  };
  EXPECT_THROW(make([](RuntimeConfig& c) { c.fixedDeltaTime = 0; }), Error);
  EXPECT_THROW(make([](RuntimeConfig& c) { c.fixedDeltaTime = NAN; }), Error);
  EXPECT_THROW(make([](RuntimeConfig& c) { c.maxStepsPerFrame = 0; }), Error);
  EXPECT_THROW(make([](RuntimeConfig& c) { c.screenWidth = 0; }), Error);
  EXPECT_THROW(make([](RuntimeConfig& c) { c.maxQueuedCommands = 0; }), Error);
  EXPECT_NO_THROW(make([](RuntimeConfig&) {}));
  RuntimeConfig defaults;
  EXPECT_EQ(defaults.fixedDeltaTime, 0.02);
  EXPECT_EQ(defaults.maxCommandTextBytes, size_t{16} << 20);
  EXPECT_NE(defaults.preferencesPath.find("preferences.sqlite"), std::string::npos);
}

// One run of the accumulator. stepsPerFrame matches frames entry by entry, while dropped is the
// total after the last frame.
struct AccumulatorCase {
  const char* name;
  double step;
  int maxSteps;
  std::vector<double> frames;
  std::vector<int> stepsPerFrame;
  int64_t dropped;
};

TEST(RuntimeSteps, AccumulatorRunsTheDueSteps) {
  const double third = 1.0 / 30;
  std::vector<int> twentiethStep(20, 0);
  twentiethStep.back() = 1;  // 20 ms reached at the end, despite rounding
  // In "frames of 1/30", 33.3 ms gives 1 step and leaves 13.3; 46.7 gives 2 and leaves 6.7; 40
  // gives 2 and leaves nothing, so the pattern 1, 2, 2 repeats. In "stall capped", 0.5 s holds 25
  // steps, of which 4 run and 21 are dropped instead of being carried into later frames.
  const AccumulatorCase cases[] = {
      {"one step", 0.02, 10, {0.02}, {1}, 0},
      {"halves add up", 0.02, 10, {0.01, 0.01}, {0, 1}, 0},
      {"just short", 0.02, 10, {0.019, 0.0009}, {0, 0}, 0},
      {"frames of 1/30",
       0.02,
       10,
       {third, third, third, third, third, third},
       {1, 2, 2, 1, 2, 2},
       0},
      {"frames of 1/60", 1.0 / 60, 10, {1.0 / 60, 1.0 / 60, 1.0 / 60}, {1, 1, 1}, 0},
      {"zero dt", 0.02, 10, {0, 0}, {0, 0}, 0},
      {"long frame", 0.02, 10, {0.05, 0.01}, {2, 1}, 0},
      {"stall capped", 0.02, 4, {0.5, 0.02}, {4, 1}, 21},
      {"many small", 0.02, 10, std::vector<double>(20, 0.001), twentiethStep, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig config;
    config.fixedDeltaTime = c.step;
    config.maxStepsPerFrame = c.maxSteps;
    Runtime rt(config);
    // Each step's own time: a whole number of steps (those a stall dropped
    // among them), later than the step before, and reached by its frame.
    double lastStepTime = 0;
    rt.AddAfterStepHook([&] {
      const double t = rt.StepTime();
      EXPECT_GT(t, lastStepTime);
      // The margin of a millionth of a step allows for rounding in the summed frame times, which
      // can put a due step a hair past the engine time.
      EXPECT_LE(t, rt.TimeAsDouble() + c.step * 1e-6);
      EXPECT_NEAR(t / c.step, std::round(t / c.step), 1e-6);
      lastStepTime = t;
    });
    std::vector<int> got;
    for (double dt : c.frames) {
      int64_t before = rt.StepCount();
      rt.Frame(dt);
      got.push_back(static_cast<int>(rt.StepCount() - before));
      EXPECT_GE(rt.Accumulator(), 0.0);
      EXPECT_LT(rt.Accumulator(), c.step * (1 + 1e-6));
      // Also holds before any step has run, when both are 0.
      EXPECT_EQ(rt.StepTime(), lastStepTime) << "outside a step: the last one's";
    }
    EXPECT_EQ(got, c.stepsPerFrame);
    EXPECT_EQ(rt.DroppedSteps(), c.dropped);
  }
}

TEST(RuntimeSteps, EachStepHasItsOwnTime) {
  const double third = 1.0 / 30;
  // In the stall, steps 1 to 21 are dropped and 22 to 25 run, so the first time seen is 22 * 0.02
  // = 0.44. In the last case the step at 0.02 leaves 10 ms, which the new length splits into steps
  // at 0.025 and 0.03.
  const struct {
    const char* name;
    int maxSteps;
    std::vector<double> frames;
    double newStep;  // after the first frame; 0: none
    std::vector<double> times;
  } cases[] = {
      {"frames of 1/30", 10, {third, third, third}, 0, {0.02, 0.04, 0.06, 0.08, 0.10}},
      {"stall capped", 4, {0.5, 0.02}, 0, {0.44, 0.46, 0.48, 0.50, 0.52}},
      {"step changed", 10, {0.03, 0}, 0.005, {0.02, 0.025, 0.03}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig config;
    config.maxStepsPerFrame = c.maxSteps;
    Runtime rt(config);
    std::vector<double> times;
    rt.AddAfterStepHook([&] { times.push_back(rt.StepTime()); });
    for (size_t i = 0; i < c.frames.size(); ++i) {
      rt.Frame(c.frames[i]);
      // Changed between frames, so the time carried over from the first frame is spent at the new
      // length.
      if (i == 0 && c.newStep > 0) rt.SetFixedDeltaTime(c.newStep);
    }
    ASSERT_EQ(times.size(), c.times.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.times[i], 1e-9) << i;
    EXPECT_NEAR(rt.StepTime(), c.times.back(), 1e-9) << "outside a step: the last one's";
  }
}

TEST(RuntimeSteps, ChangingTheStepLengthKeepsAccumulatedTime) {
  Runtime rt;
  std::vector<double> stepTimes;
  rt.AddAfterStepHook([&] { stepTimes.push_back(rt.StepTime()); });
  rt.Frame(0.03);  // 1 step, 10 ms carried
  EXPECT_EQ(rt.StepCount(), 1);
  rt.SetFixedDeltaTime(0.005);
  rt.Frame(0);  // the carried 10 ms make two short steps
  EXPECT_EQ(rt.StepCount(), 3);
  ASSERT_EQ(stepTimes.size(), 3u);
  EXPECT_NEAR(stepTimes[0], 0.02, 1e-12);
  EXPECT_NEAR(stepTimes[1], 0.025, 1e-12);
  EXPECT_NEAR(stepTimes[2], 0.03, 1e-12);
  EXPECT_FLOAT_EQ(rt.FixedDeltaTime(), 0.005f);
  EXPECT_THROW(rt.SetFixedDeltaTime(0), Error);
  EXPECT_THROW(rt.SetFixedDeltaTime(2), Error);
}

TEST(RuntimeClock, ManualClockFollowsEngineTimeWithoutDrift) {
  Runtime rt;
  ASSERT_NE(rt.manualClock(), nullptr);
  for (int i = 0; i < 30; ++i) rt.Frame(1.0 / 30);
  // One frame is 333333.3 ticks. Rounding each frame by itself would end at 9999990, so the clock
  // has to follow the running total.
  EXPECT_EQ(rt.clock().NowTicks(), kTicksPerSecond);
  EXPECT_FLOAT_EQ(rt.Time(), 1.0f);
  rt.Frame(1.5e-7);
  // 1.5e-7 s is 1.5 ticks, which rounds up to 2.
  EXPECT_EQ(rt.clock().NowTicks(), kTicksPerSecond + 2);  // rounded to the nearest tick
}

TEST(RuntimeClock, RunsRepeatExactly) {
  auto run = [] {
    // The clock and the journal are declared before the runtime because it uses both until it is
    // destroyed: teardown still writes OnDestroy to the journal.
    ManualClock clock(123);
    Journal j;
    Runtime rt({}, &clock);
    Recorder* r = rt.scene().CreateObject("r")->AddComponent<Recorder>(&j);
    std::vector<int64_t> ticks;
    r->onFixed = [&](Recorder& self) { ticks.push_back(self.runtime()->clock().NowTicks()); };
    const double dts[] = {0.016, 0.017, 0.033, 0.001, 0.05, 0.0333333};
    double total = 0;
    for (int k = 0; k < 50; ++k) {
      rt.Frame(dts[k % 6]);
      total += dts[k % 6];
    }
    // The injected clock keeps its starting value of 123, and the frame times are added to it as
    // one rounded sum.
    EXPECT_EQ(rt.clock().NowTicks(), 123 + SecondsToTicks(total));
    // The final clock and the step count join the list, so comparing two runs covers them as well.
    ticks.push_back(rt.clock().NowTicks());
    ticks.push_back(rt.StepCount());
    return ticks;
  };
  std::vector<int64_t> first = run();
  EXPECT_EQ(first, run());
  // Guards against two equal but nearly empty lists: the frames add up to about 1.24 s, which is
  // 61 steps, plus the two entries added at the end.
  EXPECT_GT(first.size(), 50u);
}

TEST(RuntimeClock, InjectedMonotonicClockIsLeftAlone) {
  MonotonicClock clock;
  Runtime rt({}, &clock);
  EXPECT_EQ(rt.manualClock(), nullptr);
  int64_t a = rt.clock().NowTicks();
  // Engine time jumps by 10 s here while the clock just goes on by itself, so the two are no
  // longer tied together.
  rt.Frame(10);
  EXPECT_GE(rt.clock().NowTicks(), a);
  EXPECT_FLOAT_EQ(rt.Time(), 10.0f);
}

TEST(ManualClock, MovesOnlyForward) {
  ManualClock c(5);
  c.Advance(10);
  c.Advance(-100);
  c.AdvanceSeconds(0.5);
  // The negative advance is ignored, and half a second adds 5,000,000 ticks.
  EXPECT_EQ(c.NowTicks(), 5 + 10 + 5'000'000);
}

TEST(RuntimeCommands, CapsRefuseWithOneLineEach) {
  CapturedLog log;
  RuntimeConfig config;
  config.maxQueuedCommands = 2;
  config.maxCommandTextBytes = 8;
  config.maxQueuedTextBytes = 12;
  Runtime rt(config);
  std::vector<std::string> got;
  rt.SetCommandHandler("H", [&](std::string_view c, std::string_view) { got.emplace_back(c); });
  // 9 bytes against a limit of 8 per text. A refused command takes no room in the queue, so A
  // below still finds it empty.
  EXPECT_FALSE(rt.Post("H", "TooLong", "123456789"));
  EXPECT_TRUE(rt.Post("H", "A", "12345678"));
  EXPECT_FALSE(rt.Post("H", "Heavy", "12345"));  // 8 + 5 > 12 queued bytes
  // 8 + 4 bytes reach the limit of 12 exactly, which is still allowed.
  EXPECT_TRUE(rt.Post("H", "B", "1234"));
  // The text is empty, so neither byte limit applies and the count alone refuses it.
  EXPECT_FALSE(rt.Post("H", "C", ""));  // two queued already
  EXPECT_EQ(rt.QueuedCommands(), 2u);
  EXPECT_EQ(log.errors().size(), 3u);
  EXPECT_TRUE(
      log.Contains("Command 'TooLong' refused: its text of 9 bytes exceeds the limit of 8"));
  EXPECT_TRUE(log.Contains("Command 'Heavy' refused"));
  EXPECT_TRUE(log.Contains("Command 'C' refused: 2 commands are already queued"));
  EXPECT_EQ(rt.RefusedCommands(), 3u);
  rt.Frame(0);
  EXPECT_EQ(got, (std::vector<std::string>{"A", "B"}));
  // Its 8 bytes would not fit beside the 12 queued before, so this shows that delivery gives back
  // the bytes as well as the places.
  EXPECT_TRUE(rt.Post("H", "D", "12345678")) << "delivery frees the queue";
}

TEST(RuntimeCommands, PostFromAnotherThreadKeepsOrder) {
  Runtime rt;
  std::vector<std::string> got;
  rt.SetCommandHandler("H", [&](std::string_view, std::string_view t) { got.emplace_back(t); });
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) rt.Post("H", "N", std::to_string(i));
  });
  // Joined before the frame, so all 100 commands are queued when the one delivery starts.
  poster.join();
  rt.Frame(0);
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

TEST(RuntimeScene, HasAMainCameraOnTheScreen) {
  RuntimeConfig config;
  config.screenWidth = 800;
  config.screenHeight = 400;
  Runtime rt(config);
  ASSERT_NE(rt.mainCamera(), nullptr);
  EXPECT_EQ(rt.scene().Find("Main Camera"), rt.mainCamera()->gameObject());
  EXPECT_FLOAT_EQ(rt.mainCamera()->aspect(), 2.0f);
  EXPECT_EQ(rt.screen().targetFrameRate(), -1);
  EXPECT_EQ(rt.mainCamera()->runtime(), &rt);
  rt.scene().Destroy(rt.mainCamera()->gameObject());
  // The frame carries out the destruction, after which mainCamera() gives null instead of a
  // pointer to the dead camera.
  rt.Frame(0);
  EXPECT_EQ(rt.mainCamera(), nullptr);
}

TEST(RuntimeScene, TeardownRunsOnDestroy) {
  Journal j;
  {
    Runtime rt;
    rt.scene().CreateObject("r")->AddComponent<Recorder>(&j);
  }
  // No frame ran, so there is no Start in between: OnDestroy follows Awake even for a component
  // that never started.
  EXPECT_EQ(j, (Journal{"Awake:r", "OnDestroy:r"}));
}

TEST(RuntimeScene, DestroyCannotBeFlushedFromInsideAHook) {
  CapturedLog log;
  Journal j;
  Runtime rt;
  Recorder* r = rt.scene().CreateObject("r")->AddComponent<Recorder>(&j);
  // The call throws while a component hook is running, and the step logs it like any other failure
  // in FixedUpdate.
  r->onFixed = [](Recorder& self) { self.scene()->FlushDestroyed(); };
  rt.Frame(0.02);
  EXPECT_TRUE(
      log.Contains("Fixed step 1 failed: FlushDestroyed cannot run inside a component hook"));
}

TEST(RuntimeFailures, AStreamOfIdenticalFailuresIsLoggedOnceWithACount) {
  CapturedLog log;
  {
    Runtime rt;
    rt.SetCommandHandler("Host", [](std::string_view command, std::string_view) {
      throw Error(command == "Bad" ? "bad input" : "other");
    });
    for (int frame = 0; frame < 45; ++frame) {  // 1.5 s at 30 Hz
      rt.Post("Host", "Bad", "");
      // Posted after this frame's "Bad", so it breaks the run of equal failures after the eleventh
      // one.
      if (frame == 10) rt.Post("Host", "Odd", "");
      rt.Frame(1.0 / 30);
    }
    // 45 times "Bad" and once "Odd": failures left out of the log are still counted.
    EXPECT_EQ(rt.CommandFailures(), 46u);
  }
  // Frame 0 is logged and frames 1 to 10 are counted until "Odd" closes the run. Frame 11 is
  // logged anew, and the 29 repeats in frames 12 to 40 are summed up once a second has passed.
  // Frame 41 is logged, and the last 3 repeats are written by the time the runtime is gone, which
  // is why the check stands outside its scope.
  EXPECT_EQ(log.errors(), (std::vector<std::string>{
                              "Command 'Bad' failed: bad input",
                              "Command 'Bad' failed: bad input (10 more like it)",
                              "Command 'Odd' failed: other",
                              "Command 'Bad' failed: bad input",
                              "Command 'Bad' failed: bad input (29 more like it)",
                              "Command 'Bad' failed: bad input",
                              "Command 'Bad' failed: bad input (3 more like it)",
                          }));
}

}  // namespace
}  // namespace velto
