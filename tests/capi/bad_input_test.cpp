// Bad input at the C boundary: every case returns a clear code and message,
// and leaves the module working.
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capi_fixture.h"

namespace velto::capitest {
namespace {

// The id with both parts zero, which the calls are expected to report as a null id instead of a
// module that is gone.
constexpr velto_module_id kNull{0, 0};

// One row of the table. `call` gets both ids and uses the one its case is about, or neither; its
// result must equal `expected`, and `message` needs to be only a part of the error text.
struct BadCall {
  const char* name;
  std::function<velto_result(velto_module_id live, velto_module_id dead)> call;
  velto_result expected;
  const char* message;  // part of velto_last_error()
};

// googletest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

// The fixture's module is live; `dead` is the id of a module destroyed
// before it.
class BadInput : public CapiTest, public ::testing::WithParamInterface<BadCall> {};

// Makes a dead id and a live module, runs the bad call, checks its code and message, and then uses
// the live module to show that the refused call did it no harm.
TEST_P(BadInput, ReturnsACodeAndAMessageAndTheModuleGoesOn) {
  velto_module_id dead{};
  {
    velto_config c = velto_config_default();
    // This must come before the fixture's Create: only one module can live at a time, so the dead
    // one has to be made and destroyed first.
    ASSERT_EQ(velto_module_create(&c, &dead), VELTO_OK);
    ASSERT_EQ(velto_module_destroy(dead), VELTO_OK);
  }
  // A small limit so that the oversize cases need just 17 bytes; the other texts in the table stay
  // within it and fail for their own reason.
  config_.max_text_bytes = 16;
  Create(config_);
  const BadCall& c = GetParam();
  const velto_result r = c.call(id_, dead);
  EXPECT_EQ(r, c.expected) << velto_result_name(r);
  // Read before any further command or advance, because a successful call leaves the message
  // empty, as the last check of this test expects.
  EXPECT_NE(std::string(velto_last_error()).find(c.message), std::string::npos)
      << "message: " << velto_last_error();
  // The module still takes commands and advances.
  EXPECT_TRUE(velto_module_is_valid(id_));
  // The send itself succeeds. The one error line naming 'After' that is expected below shows that
  // the command was taken up by the advance and not lost.
  EXPECT_EQ(velto_module_send(id_, "MainController", "After", ""), VELTO_OK);
  EXPECT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
  EXPECT_EQ(recorded_.Errors("'After'"), 1u);
  // The message of the bad call must not linger once later calls have succeeded.
  EXPECT_EQ(std::string(velto_last_error()), "");
}

// Short names that keep the rows of the table readable.
constexpr velto_result HANDLE = VELTO_ERROR_INVALID_HANDLE;
constexpr velto_result ARG = VELTO_ERROR_INVALID_ARGUMENT;

// The first field, the finger, is 0 in each touch made here, so two of them in one call count as
// the same finger twice.
velto_touch Touch(int32_t phase, float x) { return velto_touch{0, phase, x, 10}; }

// The rows run from ids through strings and numbers to creation. googletest builds the test names
// from `name`, so a new row needs a unique one made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        // Handles: null, dangling (destroyed), forged, and calls after destroy.
        BadCall{"SendNull",
                [](auto, auto) { return velto_module_send(kNull, "MainController", "X", ""); },
                HANDLE, "null id"},
        BadCall{"AdvanceNull", [](auto, auto) { return velto_module_advance(kNull, 0.02); }, HANDLE,
                "null id"},
        BadCall{"DestroyNull", [](auto, auto) { return velto_module_destroy(kNull); }, HANDLE,
                "null id"},
        BadCall{"SendDead",
                [](auto, auto d) { return velto_module_send(d, "MainController", "X", ""); },
                HANDLE, "no living module"},
        BadCall{"AdvanceDead", [](auto, auto d) { return velto_module_advance(d, 0.02); }, HANDLE,
                "no living module"},
        BadCall{"CallDead",
                [](auto, auto d) { return velto_module_call(d, "MainController", "X", ""); },
                HANDLE, "no living module"},
        BadCall{"DestroyDead", [](auto, auto d) { return velto_module_destroy(d); }, HANDLE,
                "no living module"},
        BadCall{"StatsDead",
                [](auto, auto d) {
                  velto_stats s;
                  return velto_module_get_stats(d, &s);
                },
                HANDLE, "no living module"},
        BadCall{"CallbackDead",
                [](auto, auto d) { return velto_module_set_event_callback(d, nullptr, nullptr); },
                HANDLE, "no living module"},
        BadCall{"TouchDead", [](auto, auto d) { return velto_module_touch(d, nullptr, 0); }, HANDLE,
                "no living module"},
        BadCall{"RenderDead", [](auto, auto d) { return velto_module_render_gl(d, 4, 4); }, HANDLE,
                "no living module"},
        BadCall{"ScreenDead", [](auto, auto d) { return velto_module_set_screen_size(d, 4, 4); },
                HANDLE, "no living module"},
        BadCall{"ForgedSlot",
                [](auto l, auto) {
                  // Keeps the live generation but takes the next slot, where no module can be
                  // while the fixture's is the only one.
                  return velto_module_advance({l.slot + 1, l.generation}, 0.02);
                },
                HANDLE, "no living module"},
        BadCall{"ForgedGeneration",
                [](auto l, auto) {
                  // The slot is right and only the generation is off, so a look-up by slot alone
                  // would wrongly accept this id.
                  return velto_module_advance({l.slot, l.generation + 1000}, 0.02);
                },
                HANDLE, "no living module"},
        // Strings: null, not UTF-8, too long.
        BadCall{"NullObject", [](auto l, auto) { return velto_module_send(l, nullptr, "X", ""); },
                ARG, "object name is null"},
        BadCall{"NullCommand",
                [](auto l, auto) { return velto_module_send(l, "MainController", nullptr, ""); },
                ARG, "command name is null"},
        BadCall{"NullText",
                [](auto l, auto) { return velto_module_send(l, "MainController", "X", nullptr); },
                ARG, "text is null"},
        BadCall{"NullTextCall",
                [](auto l, auto) { return velto_module_call(l, "MainController", "X", nullptr); },
                ARG, "text is null"},
        BadCall{"StrayByteObject",
                [](auto l, auto) { return velto_module_send(l, "Main\xff", "X", ""); }, ARG,
                "not UTF-8"},
        BadCall{"OverlongCommand",
                [](auto l, auto) { return velto_module_send(l, "MainController", "\xc0\xaf", ""); },
                ARG, "not UTF-8"},
        BadCall{"SurrogateText",
                [](auto l, auto) {
                  // These bytes would encode U+D800, a surrogate, which UTF-8 does not allow even
                  // though the lead and continuation bits look regular.
                  return velto_module_send(l, "MainController", "X", "\xed\xa0\x80");
                },
                ARG, "not UTF-8"},
        BadCall{
            "TruncatedText",
            [](auto l, auto) { return velto_module_send(l, "MainController", "X", "ab\xe2\x82"); },
            ARG, "not UTF-8"},
        BadCall{"LongAsciiRunThenBadByte",
                [](auto l, auto) {
                  // Ten ASCII bytes and then a stray continuation byte: 11 bytes, under the limit
                  // of 16, so the encoding and not the length must be the reason.
                  return velto_module_send(l, "MainController", "X", "0123456789\x80");
                },
                ARG, "not UTF-8"},
        BadCall{"OversizedText",
                [](auto l, auto) {
                  // One byte over the limit. The temporary string lives until the end of the full
                  // expression, so the pointer is good for the whole call.
                  return velto_module_send(l, "MainController", "X", std::string(17, 'a').c_str());
                },
                VELTO_ERROR_TOO_LARGE, "more than the 16 allowed"},
        BadCall{"OversizedTextCall",
                [](auto l, auto) {
                  return velto_module_call(l, "MainController", "X", std::string(17, 'a').c_str());
                },
                VELTO_ERROR_TOO_LARGE, "more than the 16 allowed"},
        // Numbers and pointers.
        BadCall{"AdvanceNaN", [](auto l, auto) { return velto_module_advance(l, std::nan("")); },
                ARG, "finite"},
        BadCall{"AdvanceNegative", [](auto l, auto) { return velto_module_advance(l, -0.02); }, ARG,
                "finite"},
        BadCall{"AdvanceInfinite",
                [](auto l, auto) {
                  return velto_module_advance(l, std::numeric_limits<double>::infinity());
                },
                ARG, "finite"},
        BadCall{"AdvanceOverAnHour", [](auto l, auto) { return velto_module_advance(l, 3601); },
                ARG, "finite"},
        BadCall{"StatsNullOut", [](auto l, auto) { return velto_module_get_stats(l, nullptr); },
                ARG, "null"},
        BadCall{"ScreenZero", [](auto l, auto) { return velto_module_set_screen_size(l, 0, 100); },
                ARG, "outside 1..16384"},
        BadCall{"ScreenHuge",
                [](auto l, auto) { return velto_module_set_screen_size(l, 100, 20000); }, ARG,
                "outside 1..16384"},
        BadCall{"TouchNull", [](auto l, auto) { return velto_module_touch(l, nullptr, 1); }, ARG,
                "null"},
        BadCall{"TouchTooMany",
                [](auto l, auto) {
                  // Eleven touches, one over the limit. They also share a finger, so the expected
                  // message requires the count to be judged before duplicates.
                  std::vector<velto_touch> t(11, Touch(0, 1));
                  return velto_module_touch(l, t.data(), t.size());
                },
                ARG, "more than the 10"},
        BadCall{"TouchPhase",
                [](auto l, auto) {
                  // The position is finite and there is a single finger, which leaves the phase as
                  // the only thing wrong.
                  velto_touch t = Touch(9, 1);
                  return velto_module_touch(l, &t, 1);
                },
                ARG, "unknown phase"},
        BadCall{"TouchNaN",
                [](auto l, auto) {
                  // Phase 0 is accepted elsewhere in the table's touches, so only the NaN
                  // coordinate can be the reason here.
                  velto_touch t = Touch(0, std::nanf(""));
                  return velto_module_touch(l, &t, 1);
                },
                ARG, "non-finite"},
        BadCall{"TouchSameFingerTwice",
                [](auto l, auto) {
                  // Different positions do not make these two fingers; the repeated first field
                  // decides.
                  velto_touch t[2] = {Touch(0, 1), Touch(0, 2)};
                  return velto_module_touch(l, t, 2);
                },
                ARG, "twice"},
        BadCall{"RenderGlZero", [](auto l, auto) { return velto_module_render_gl(l, 0, 10); }, ARG,
                "outside"},
        BadCall{"RenderRgbaNull",
                [](auto l, auto) { return velto_module_render_rgba(l, nullptr, 4, 4, 16); }, ARG,
                "null"},
        BadCall{"RenderRgbaStride",
                [](auto l, auto) {
                  // A row of 4 pixels at 4 bytes each takes 16 bytes, so a stride of 15 is one
                  // short. The buffer would fit the full picture of 4 rows.
                  uint8_t p[64];
                  return velto_module_render_rgba(l, p, 4, 4, 15);
                },
                ARG, "stride"},
        // Create while one lives, and with bad arguments.
        BadCall{"SecondCreate",
                [](auto, auto) {
                  // The configuration is good and the fixture's module is alive, so the existing
                  // module is the only ground for refusal.
                  velto_config c = velto_config_default();
                  velto_module_id id;
                  return velto_module_create(&c, &id);
                },
                VELTO_ERROR_MODULE_EXISTS, "one module per process"},
        BadCall{"CreateNullConfig",
                [](auto, auto) {
                  velto_module_id id;
                  return velto_module_create(nullptr, &id);
                },
                ARG, "configuration is null"},
        BadCall{"CreateNullOut",
                [](auto, auto) {
                  // The configuration is valid here, so that the missing out-pointer is what gets
                  // reported.
                  velto_config c = velto_config_default();
                  return velto_module_create(&c, nullptr);
                },
                ARG, "out-pointer is null"}),
    [](const auto& info) { return std::string(info.param.name); });

// The renderer's argument checks, in builds with and without it.
#ifdef VELTO_TEST_HAS_RENDER
INSTANTIATE_TEST_SUITE_P(
    Render, BadInput,
    ::testing::Values(BadCall{"RenderGlWithoutAContext",
                              [](auto l, auto) { return velto_module_render_gl(l, 4, 4); }, ARG,
                              "no OpenGL ES context"},
                      BadCall{"RenderRgbaPastTheOffscreenLimit",
                              [](auto l, auto) {
                                // The width is one over the limit while the stride, 4 * 8193
                                // bytes, fits it exactly, so only the size is wrong. The buffer
                                // holds a single pixel: the case relies on the refusal coming
                                // before any pixel is written.
                                uint8_t p[4];
                                return velto_module_render_rgba(l, p, 8193, 1, 4 * 8193);
                              },
                              ARG, "at most 8192"}),
    [](const auto& info) { return std::string(info.param.name); });
#else
// The render cases with bad arguments run in this build too and still expect ARG, so the arguments
// have to be checked before the renderer is reported as absent.
constexpr velto_result NA = VELTO_ERROR_NOT_AVAILABLE;
INSTANTIATE_TEST_SUITE_P(Render, BadInput,
                         ::testing::Values(

                             BadCall{"RenderNotInThisBuild",
                                     [](auto l, auto) {
                                       // Size, stride and buffer agree with each other (4 rows of
                                       // 16 bytes), which leaves the absent renderer as the only
                                       // reason.
                                       uint8_t p[64];
                                       return velto_module_render_rgba(l, p, 4, 4, 16);
                                     },
                                     NA, "no renderer"}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// Configurations refused before anything is built.
struct BadConfig {
  const char* name;
  // Changes a configuration that starts from the defaults, so a row names just the setting it
  // spoils.
  std::function<void(velto_config&)> edit;
  const char* message;
};

void PrintTo(const BadConfig& c, std::ostream* os) { *os << c.name; }

class BadConfigs : public ::testing::TestWithParam<BadConfig> {};

TEST_P(BadConfigs, AreRefusedWithTheReason) {
  velto_config c = velto_config_default();
  GetParam().edit(c);
  // Starts from a non-zero id to show that a refused create overwrites it: the slot must be 0
  // afterwards, not the 9 put in here.
  velto_module_id id{9, 9};
  EXPECT_EQ(velto_module_create(&c, &id), VELTO_ERROR_INVALID_ARGUMENT);
  EXPECT_NE(std::string(velto_last_error()).find(GetParam().message), std::string::npos)
      << velto_last_error();
  EXPECT_FALSE(velto_module_is_valid(id));
  EXPECT_EQ(id.slot, 0u);
}

// Several rows sit just past a limit, such as 16385 for the screen and 61 for a timeout of at most
// 60. The first row drops the defaults altogether; its message must point to velto_config_default
// and not to one of the zero settings.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfigs,
    ::testing::Values(
        BadConfig{"NotFromTheDefaults", [](velto_config& c) { c = velto_config{}; },
                  "velto_config_default"},
        BadConfig{"ZeroScreen", [](velto_config& c) { c.screen_width = 0; }, "screen size"},
        BadConfig{"HugeScreen", [](velto_config& c) { c.screen_height = 16385; }, "screen size"},
        BadConfig{"ZeroStep", [](velto_config& c) { c.fixed_step = 0; }, "fixed step"},
        BadConfig{"NaNStep", [](velto_config& c) { c.fixed_step = std::nan(""); }, "fixed step"},
        BadConfig{"LongStep", [](velto_config& c) { c.fixed_step = 2; }, "fixed step"},
        BadConfig{"NoSteps", [](velto_config& c) { c.max_steps_per_advance = 0; },
                  "max_steps_per_advance"},
        BadConfig{"UnknownClock", [](velto_config& c) { c.clock = 7; }, "clock"},
        BadConfig{"SecondaryMotionNotABool", [](velto_config& c) { c.secondary_motion = 2; },
                  "secondary_motion"},
        BadConfig{"NoQueue", [](velto_config& c) { c.queue_capacity = 0; }, "queue_capacity"},
        BadConfig{"TextAboveQueueBytes",
                  [](velto_config& c) { c.max_text_bytes = c.max_queued_bytes + 1; },
                  "max_text_bytes"},
        BadConfig{"NonUtf8Path", [](velto_config& c) { c.preferences_path = "/tmp/\xff.sqlite"; },
                  "not UTF-8"},
        BadConfig{"FilterNotABool", [](velto_config& c) { c.landmark_filter = -1; },
                  "landmark_filter -1 is neither 0 nor 1"},
        BadConfig{"EasingNotABool", [](velto_config& c) { c.loss_easing = 3; }, "loss_easing"},
        BadConfig{"ZeroCutoffWhileOff", [](velto_config& c) { c.hand_filter.min_cutoff = 0; },
                  "hand filter minimum cutoff"},
        BadConfig{"NaNBeta", [](velto_config& c) { c.face_filter.beta = std::nan(""); },
                  "face filter speed coefficient nan"},
        BadConfig{"NegativeSpeedBound", [](velto_config& c) { c.pose_max_speed = -1; },
                  "pose maximum speed"},
        BadConfig{"LongLossTimeout", [](velto_config& c) { c.loss_timeout = 61; },
                  "loss timeout (s) 61 is outside [0.05, 60]"}),
    [](const auto& info) { return std::string(info.param.name); });

// What callbacks do to the module: throwing, and calling back into velto.
struct Probe {
  // Create writes the id straight into the probe, where the callbacks pick it up for their own
  // calls.
  velto_module_id id{};
  // What each call made from a callback returned, in call order, labelled with the callback and
  // the call, as in "log advance".
  std::vector<std::pair<std::string, velto_result>> results;
  int events = 0;
  bool throwIt = false;
  // Lets the log callback probe once; it is cleared when the probe starts.
  bool probeAgain = true;
  // When false, the event callback only counts and, if asked, throws.
  bool reenterOnEvent = true;
};

// The order of the calls is part of the test, since the results are compared as a sequence. Send,
// stats and the rest can follow destroy only because destroy is refused inside a callback.
void Reenter(Probe& p, const char* where) {
  velto_config c = velto_config_default();
  velto_module_id other{};
  velto_stats s{};
  const std::string w = where;
  p.results.emplace_back(w + " advance", velto_module_advance(p.id, 0.02));
  p.results.emplace_back(w + " call", velto_module_call(p.id, "MainController", "X", ""));
  p.results.emplace_back(w + " destroy", velto_module_destroy(p.id));
  p.results.emplace_back(w + " send",
                         velto_module_send(p.id, "MainController", "FromCallback", ""));
  p.results.emplace_back(w + " stats", velto_module_get_stats(p.id, &s));
  p.results.emplace_back(w + " create", velto_module_create(&c, &other));
  // Another thread's loop call while this one runs: BUSY, never a wait.
  velto_result fromThread = VELTO_OK;
  // The join happens inside the callback, while the outer call still holds the module. If the
  // other thread waited for its turn instead of getting BUSY, neither could go on.
  std::thread([&] { fromThread = velto_module_advance(p.id, 0.02); }).join();
  p.results.emplace_back(w + " other thread", fromThread);
}

void ProbingEvent(const velto_event*, void* user) {
  // `user` is the Probe given at registration, so the test must keep it alive until the module is
  // destroyed.
  auto& p = *static_cast<Probe*>(user);
  ++p.events;
  if (!p.reenterOnEvent) {
    if (p.throwIt) throw std::runtime_error("host callback failure");
    return;
  }
  Reenter(p, "event");
  // Registers the same function and data again, so the call is tried out without changing who
  // receives later events.
  p.results.emplace_back("event set callback",
                         velto_module_set_event_callback(p.id, &ProbingEvent, user));
  if (p.throwIt) throw std::runtime_error("host callback failure");
}

void ProbingLog(velto_log_level, const char* line, size_t, void* user) {
  auto& p = *static_cast<Probe*>(user);
  // Waits for the line about the command, which is sent after create has filled in the id; log
  // lines written earlier are ignored.
  if (p.probeAgain && std::string(line).find("'Trigger'") != std::string::npos) {
    // Cleared before the calls, not after them: they may log too, and the callback would otherwise
    // probe again from inside itself.
    p.probeAgain = false;
    Reenter(p, "log");
  }
  if (p.throwIt) throw std::runtime_error("log callback failure");
}

// A single advance triggers both callbacks: the log line about the 'Trigger' command comes first,
// then the event. Each probes the module, and the results collected in `p` are compared after the
// advance has returned.
TEST(Callbacks, ReentrantCallsAreRefusedWithoutDeadlockAndSendsWork) {
  Probe p;
  velto_config c = velto_config_default();
  c.log = &ProbingLog;
  c.log_user_data = &p;
  ASSERT_EQ(velto_module_create(&c, &p.id), VELTO_OK);
  ASSERT_EQ(velto_module_set_event_callback(p.id, &ProbingEvent, &p), VELTO_OK);
  ASSERT_EQ(velto_module_send(p.id, "MainController", "Trigger", ""), VELTO_OK);
  ASSERT_EQ(velto_module_advance(p.id, 0.02), VELTO_OK);
  using R = std::pair<std::string, velto_result>;
  // The two callbacks differ in two calls. Stats is refused from the log but allowed from the
  // event, and create reports a re-entrant call from the log but an existing module from the
  // event. Send works from both.
  EXPECT_THAT(p.results,
              ::testing::ElementsAre(
                  R{"log advance", VELTO_ERROR_REENTRANT}, R{"log call", VELTO_ERROR_REENTRANT},
                  R{"log destroy", VELTO_ERROR_REENTRANT}, R{"log send", VELTO_OK},
                  R{"log stats", VELTO_ERROR_REENTRANT}, R{"log create", VELTO_ERROR_REENTRANT},
                  R{"log other thread", VELTO_ERROR_BUSY},
                  R{"event advance", VELTO_ERROR_REENTRANT}, R{"event call", VELTO_ERROR_REENTRANT},
                  R{"event destroy", VELTO_ERROR_REENTRANT}, R{"event send", VELTO_OK},
                  R{"event stats", VELTO_OK}, R{"event create", VELTO_ERROR_MODULE_EXISTS},
                  R{"event other thread", VELTO_ERROR_BUSY}, R{"event set callback", VELTO_OK}));
  EXPECT_EQ(p.events, 1);
  // The two commands sent from the callbacks arrive with the next advance.
  velto_stats s{};
  ASSERT_EQ(velto_module_get_stats(p.id, &s), VELTO_OK);
  // One command from the log callback and one from the event callback; 'Trigger' itself has
  // already been delivered.
  EXPECT_EQ(s.commands_waiting, 2u);
  ASSERT_EQ(velto_module_advance(p.id, 0.02), VELTO_OK);
  ASSERT_EQ(velto_module_get_stats(p.id, &s), VELTO_OK);
  // 'Trigger' and the two sent from the callbacks. Their log lines start no new probe, as
  // `probeAgain` is already false.
  EXPECT_EQ(s.commands_delivered, 3u);
  EXPECT_EQ(velto_module_destroy(p.id), VELTO_OK);
}

TEST(Callbacks, ThrowingCallbacksAreCaughtAndCounted) {
  Probe p;
  // Throwing is the only thing the callbacks do here. With both kinds of probing off, the failure
  // count below comes from the exceptions alone.
  p.throwIt = true;
  p.probeAgain = false;
  p.reenterOnEvent = false;
  velto_config c = velto_config_default();
  c.log = &ProbingLog;
  c.log_user_data = &p;
  ASSERT_EQ(velto_module_create(&c, &p.id), VELTO_OK);
  ASSERT_EQ(velto_module_set_event_callback(p.id, &ProbingEvent, &p), VELTO_OK);
  // An unknown command makes the module log an error, which gives the throwing log callback
  // something to fail on.
  ASSERT_EQ(velto_module_send(p.id, "MainController", "Unknown", ""), VELTO_OK);
  // Three rounds, so that there is time for a wrongly repeated event to show up. Each advance of
  // 0.02 is expected to make one step, hence the 3 steps below.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(velto_module_advance(p.id, 0.02), VELTO_OK);
  velto_stats s{};
  ASSERT_EQ(velto_module_get_stats(p.id, &s), VELTO_OK);
  EXPECT_EQ(p.events, 1) << "the module-loaded event is not repeated for a throwing callback";
  EXPECT_EQ(s.steps, 3);
  // An exception from a callback counts as a callback failure and must not be charged to the step
  // during which it was thrown.
  EXPECT_EQ(s.step_failures, 0u);
  // The event callback once; the log callback for the failed command's line
  // and the line telling of the event callback.
  EXPECT_EQ(s.callback_failures, 3u);
  EXPECT_EQ(velto_module_destroy(p.id), VELTO_OK);
}

}  // namespace
}  // namespace velto::capitest
