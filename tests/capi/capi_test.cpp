/*
 * Drives a module through the C API and judges it by result codes, statistics, recorded log lines
 * and events. A send only queues a command and the next advance delivers it, so most tests send,
 * advance and then look. Delivery order is read back from the log, where each failing command
 * leaves its name. The process can hold one module at a time: a test that wants another must
 * destroy the first, and the fixture destroys the one still named by `id_` at the end.
 */
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capi_fixture.h"
#include "support/output_folder.h"

namespace velto::capitest {
namespace {

using ::testing::ElementsAre;

// Unknown command names fail on delivery with a line naming them, whatever
// the module has built: a stable way to see the delivery order.
std::vector<std::string> Delivered(Recorded& r) {
  std::vector<std::string> names;
  for (const std::string& l : r.Lines()) {
    const size_t a = l.find("Command '");
    // Skips lines that are not errors or name no command. This has to come before the next search,
    // which would start from a meaningless position if `a` were npos.
    if (l.rfind("error: ", 0) != 0 || a == std::string::npos) continue;
    // The opening text is nine characters long. In "error: Command 'First'" `a` is 7, the name
    // starts at 16 and the closing quote is at 21, so its length is 21 - 7 - 9 = 5.
    const size_t b = l.find('\'', a + 9);
    // A burst of identical failures is one line and then one with a count.
    size_t times = 1;
    const std::string more = " more like it)";
    // The size test comes first because the start position passed to `compare` is unsigned and
    // would wrap on a shorter line.
    if (l.size() > more.size() && l.compare(l.size() - more.size(), more.size(), more) == 0) {
      const size_t open = l.rfind(" (");
      // Steps over the space and the parenthesis; `stoul` then stops at the first character that
      // is no digit. A line ending in " (3 more like it)" gives 3, which with the first line makes
      // four deliveries.
      times = std::stoul(l.substr(open + 2));
    }
    for (size_t k = 0; k < times; ++k) names.push_back(l.substr(a + 9, b - a - 9));
  }
  return names;
}

TEST_F(CapiTest, OneModulePerProcessAndIdsGoStaleOnDestroy) {
  Create(config_);
  // Starts with values other than zero, so the checks below show that a failed create clears the
  // id.
  velto_module_id second{7, 7};
  EXPECT_EQ(velto_module_create(&config_, &second), VELTO_ERROR_MODULE_EXISTS);
  EXPECT_NE(std::string(velto_last_error()).find("one module per process"), std::string::npos);
  EXPECT_EQ(second.slot, 0u);
  EXPECT_EQ(second.generation, 0u);

  // A copy is needed because the second Create overwrites `id_`.
  const velto_module_id old = id_;
  ASSERT_EQ(velto_module_destroy(id_), VELTO_OK);
  EXPECT_FALSE(velto_module_is_valid(old));
  EXPECT_EQ(velto_module_advance(old, 0.02), VELTO_ERROR_INVALID_HANDLE);
  // A new module after destroy; the old id does not name it.
  Create(config_);
  // Both are checked while a module exists again: the old id has to be told from the new one, not
  // merely from having no module.
  EXPECT_TRUE(velto_module_is_valid(id_));
  EXPECT_FALSE(velto_module_is_valid(old));
  EXPECT_EQ(velto_module_send(old, "MainController", "X", ""), VELTO_ERROR_INVALID_HANDLE);
}

TEST_F(CapiTest, ModuleLoadedEventOnTheFirstStepOnly) {
  Create(config_);
  // This first 0.01 also keeps the later totals (0.03, 0.05 and so on) midway between multiples of
  // 0.02, so rounding in the sums cannot add or lose a step.
  EXPECT_EQ(velto_module_advance(id_, 0.01), VELTO_OK);  // no step due yet
  EXPECT_TRUE(recorded_.Events().empty());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
  EXPECT_THAT(recorded_.Events(), ElementsAre("loaded"));
  const velto_stats s = Stats(id_);
  // Six advances make six frames, and 0.01 + 5 × 0.02 = 0.11 seconds. The first made no step and
  // each of the others made one.
  EXPECT_EQ(s.frames, 6);
  EXPECT_EQ(s.steps, 5);
  EXPECT_DOUBLE_EQ(s.time, 0.11);
}

TEST_F(CapiTest, CommandsArriveInOrderAndABadOneDisturbsNone) {
  Create(config_);
  // The text is broken JSON on purpose: ReceiveFaceLandmark is a known command and would leave no
  // line in the log if it succeeded.
  for (const char* c : {"First", "ReceiveFaceLandmark", "Second", "Third"}) {
    ASSERT_EQ(velto_module_send(id_, "MainController", c, "{not json"), VELTO_OK);
  }
  // An unknown object in the middle of the queue must not hold up the command behind it.
  ASSERT_EQ(velto_module_send(id_, "Nobody", "Fourth", ""), VELTO_OK);
  ASSERT_EQ(velto_module_send(id_, "MainController", "Fifth", ""), VELTO_OK);
  EXPECT_TRUE(Delivered(recorded_).empty()) << "nothing is delivered before the module advances";
  EXPECT_EQ(Stats(id_).commands_waiting, 6u);
  ASSERT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
  EXPECT_THAT(Delivered(recorded_),
              ElementsAre("First", "ReceiveFaceLandmark", "Second", "Third", "Fourth", "Fifth"));
  EXPECT_EQ(recorded_.Errors("no object 'Nobody'"), 1u);
  const velto_stats s = Stats(id_);
  EXPECT_EQ(s.commands_queued, 6u);
  EXPECT_EQ(s.commands_waiting, 0u);
  // All six fail, yet the advance that delivered them returned VELTO_OK: failures of queued
  // commands show in the log and the statistics, not in its result.
  EXPECT_EQ(s.command_failures, 6u);
  EXPECT_EQ(s.steps, 1);
}

TEST_F(CapiTest, CallDeliversNowAndReturnsTheFailure) {
  Create(config_);
  // No advance comes before or after, so the failure can only come from delivery within the call
  // itself.
  EXPECT_EQ(velto_module_call(id_, "MainController", "NoSuchCommand", "x"), VELTO_ERROR_FAILED);
  EXPECT_NE(std::string(velto_last_error()).find("unknown host command 'NoSuchCommand'"),
            std::string::npos);
  EXPECT_EQ(velto_module_call(id_, "Elsewhere", "LoadVrm", "x"), VELTO_ERROR_FAILED);
  EXPECT_EQ(recorded_.Errors("NoSuchCommand"), 0u)
      << "a direct call's failure is returned, not logged";
  const velto_stats s = Stats(id_);
  // A failed call counts as delivered too, even the one whose object does not exist.
  EXPECT_EQ(s.commands_delivered, 2u);
  EXPECT_EQ(s.command_failures, 2u);
}

// The queue policy, one case a row: capacity 3, what is sent, what each send
// returns, what is delivered and how many landmark messages were dropped.
struct PolicyCase {
  // Also becomes the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  size_t capacity;
  // Limits the queued text, apart from the number of commands.
  size_t maxQueuedBytes;                                   // 0: default
  std::vector<std::pair<std::string, std::string>> sends;  // command, text
  // One result for each send, in the same order.
  std::vector<velto_result> results;
  std::vector<std::string> delivered;
  // Counts a landmark pushed out by a later send, one refused on arrival and one replaced by a
  // newer message of its kind.
  uint64_t dropped;
};

// googletest finds this by argument lookup, so it must stay in the namespace of PolicyCase;
// failures then show the case's name instead of its raw bytes.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class QueuePolicy : public CapiTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(QueuePolicy, KeepsEveryOtherCommandAndDropsStaleLandmarks) {
  const PolicyCase& c = GetParam();
  config_.queue_capacity = static_cast<uint32_t>(c.capacity);
  // The limit for one text is lowered with the limit for the queue, so no single text may be
  // larger than the whole queue can hold.
  if (c.maxQueuedBytes != 0) {
    config_.max_queued_bytes = c.maxQueuedBytes;
    config_.max_text_bytes = c.maxQueuedBytes;
  }
  Create(config_);
  std::vector<velto_result> results;
  for (const auto& [command, text] : c.sends) {
    results.push_back(velto_module_send(id_, "MainController", command.c_str(), text.c_str()));
  }
  // Results are compared before the advance empties the queue, so a FULL is judged by what was
  // waiting at the time of the send.
  EXPECT_EQ(results, c.results);
  ASSERT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
  // Works for landmarks as well because texts such as "f1" are not valid JSON: those commands fail
  // and leave their names in the log.
  EXPECT_EQ(Delivered(recorded_), c.delivered);
  const velto_stats s = Stats(id_);
  EXPECT_EQ(s.landmarks_dropped, c.dropped);
  EXPECT_EQ(s.commands_waiting, 0u);
}

constexpr velto_result OK = VELTO_OK;
// Also used by the thread test below.
constexpr velto_result FULL = VELTO_ERROR_QUEUE_FULL;

// In the byte cap case the texts alone reach 6 + 6 = 12 of 10 allowed, so the landmark goes to
// make room for Kept. Kept2 meets the same 12, but now only a kept command is waiting, and it is
// refused. In the case of a landmark's own kind, p1 is older than f1, yet f2 removes f1. With room
// for 100, f1 and f2 are both accepted and still not delivered once f3 is there, hence two
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueuePolicy,
    ::testing::Values(
        PolicyCase{"KeptCommandsAreRefusedNotDropped",
                   3,
                   0,
                   {{"LoadVrmX", ""}, {"SetBackgroundX", ""}, {"AddImageX", ""}, {"Late", ""}},
                   {OK, OK, OK, FULL},
                   {"LoadVrmX", "SetBackgroundX", "AddImageX"},
                   0},
        PolicyCase{"AKeptCommandPushesOutTheOldestLandmark",
                   3,
                   0,
                   {{"ReceiveFaceLandmark", "f1"},
                    {"ReceivePoseLandmark", "p1"},
                    {"ReceiveFaceLandmark", "f2"},
                    {"Kept", ""}},
                   {OK, OK, OK, OK},
                   {"ReceivePoseLandmark", "ReceiveFaceLandmark", "Kept"},
                   1},
        PolicyCase{"ALandmarkPushesOutTheOldestOfItsOwnKind",
                   3,
                   0,
                   {{"ReceivePoseLandmark", "p1"},
                    {"ReceiveFaceLandmark", "f1"},
                    {"ReceiveLeftHandLandmark", "l1"},
                    {"ReceiveFaceLandmark", "f2"}},
                   {OK, OK, OK, OK},
                   {"ReceivePoseLandmark", "ReceiveLeftHandLandmark", "ReceiveFaceLandmark"},
                   1},
        PolicyCase{"ALandmarkMeetingOnlyKeptCommandsIsRefusedAndCounted",
                   2,
                   0,
                   {{"KeptA", ""}, {"KeptB", ""}, {"ReceiveFaceLandmark", "f"}},
                   {OK, OK, FULL},
                   {"KeptA", "KeptB"},
                   1},
        PolicyCase{"TheByteCapDropsLandmarksToo",
                   100,
                   10,
                   {{"ReceiveFaceLandmark", "aaaaaa"}, {"Kept", "bbbbbb"}, {"Kept2", "cccccc"}},
                   {OK, OK, FULL},
                   {"Kept"},
                   1},
        // Of each landmark command a frame delivers the newest, at its place.
        PolicyCase{"AFrameDeliversTheNewestOfEachLandmarkCommand",
                   100,
                   0,
                   {{"ReceiveFaceLandmark", "f1"},
                    {"ReceivePoseLandmark", "p1"},
                    {"ReceiveFaceLandmark", "f2"},
                    {"ReceiveRightHandLandmark", "r1"},
                    {"ReceiveFaceLandmark", "f3"}},
                   {OK, OK, OK, OK, OK},
                   {"ReceivePoseLandmark", "ReceiveRightHandLandmark", "ReceiveFaceLandmark"},
                   2},
        PolicyCase{"ALandmarkSentAfterAKeptCommandIsDeliveredAfterIt",
                   100,
                   0,
                   {{"ReceiveFaceLandmark", "f1"}, {"KeptA", ""}, {"ReceiveFaceLandmark", "f2"}},
                   {OK, OK, OK},
                   {"KeptA", "ReceiveFaceLandmark"},
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CapiTest, FourThreadsSendWhileTheModuleAdvances) {
  // Far below the 2400 messages sent in all, so the senders can run into a full queue.
  config_.queue_capacity = 64;
  Create(config_);
  constexpr int kThreads = 4, kEach = 300;
  // Counts the threads still sending. The main thread must go on advancing while it is above zero,
  // since a thread waiting to send a kept command gets room only when the queue is drained.
  std::atomic<int> running{kThreads};
  std::atomic<int> refusedKept{0}, refusedLandmarks{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // A landmark message meeting a queue full of kept commands is refused.
        const velto_result lr =
            velto_module_send(id_, "MainController", "ReceivePoseLandmark", "{");
        EXPECT_TRUE(lr == VELTO_OK || lr == FULL) << velto_result_name(lr);
        // A refused landmark is not sent again; it is counted here for the sums at the end.
        if (lr == FULL) ++refusedLandmarks;
        // A kept command, retried while the queue is full: none is lost.
        std::string name = "K";
        // The name carries thread and position: message 17 of thread 2 is "K2_17".
        name.append(std::to_string(t)).append(1, '_').append(std::to_string(i));
        velto_result r;
        while ((r = velto_module_send(id_, "MainController", name.c_str(), "")) == FULL) {
          ++refusedKept;
          std::this_thread::yield();
        }
        EXPECT_EQ(r, VELTO_OK);
      }
      // Comes after the thread's last send, so a zero means that nothing more will be queued.
      --running;
    });
  }
  while (running.load() > 0) ASSERT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
  for (auto& th : threads) th.join();
  // Delivers what was queued after the loop's last advance had taken its commands.
  ASSERT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);

  // Every kept command arrived once, each thread's in its own order.
  std::vector<int> next(kThreads, 0);
  size_t landmarks = 0;
  for (const std::string& n : Delivered(recorded_)) {
    if (n == "ReceivePoseLandmark") {
      ++landmarks;
      continue;
    }
    // From "K2_17" the first `stoi` reads "2_17" and stops at the underscore, giving 2; the next
    // line reads 17.
    const int t = std::stoi(n.substr(1));
    const int i = std::stoi(n.substr(n.find('_') + 1));
    // `next[t]` is the number expected from that thread, so a lost, repeated or swapped command
    // fails at once. Order between threads is left open.
    ASSERT_EQ(i, next[t]) << n;
    ++next[t];
  }
  // Finds commands missing from a thread's end, which the loop above cannot notice.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
  const velto_stats s = Stats(id_);
  // Each of the 1200 landmarks was either delivered or counted as dropped, the refused ones
  // included.
  EXPECT_EQ(landmarks + s.landmarks_dropped, size_t{kThreads} * kEach);
  // Each retry of a kept command counts as a refusal of its own, so this sum can exceed the number
  // of commands.
  EXPECT_EQ(s.commands_refused, static_cast<uint64_t>(refusedKept.load()) +
                                    static_cast<uint64_t>(refusedLandmarks.load()));
}

TEST_F(CapiTest, PreferencesGoToTheGivenFileOrToMemory) {
  const velto_test::TempFolder folder;
  // Neither this folder nor "sub" exists yet, so the file can appear only if the module makes its
  // parent folders.
  const std::filesystem::path dir = folder.path() / "prefs";
  const std::string path = (dir / "sub" / "prefs.sqlite").string();
  config_.preferences_path = path.c_str();
  Create(config_);
  ASSERT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);  // start-up writes the settings
  // The module is destroyed before the file is checked and its folder removed, so nothing still
  // has it open.
  ASSERT_EQ(velto_module_destroy(id_), VELTO_OK);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  std::filesystem::remove_all(dir);

  config_.preferences_path = "";
  Create(config_);
  ASSERT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
  // The folder was removed above; if it were back, the second module would have used the first
  // one's path.
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(CapiTest, AnUnopenablePreferenceFileFailsCreateCleanly) {
  // No folder can be made under /proc, not even by root, so the failure does not depend on who
  // runs the test.
  config_.preferences_path = "/proc/velto-cannot-be-here/prefs.sqlite";
  // The recorder is set by hand because the fixture's Create asserts success and cannot be used
  // for a create that must fail.
  config_.log = &RecordLog;
  config_.log_user_data = &recorded_;
  // A separate id leaves `id_` for the module created at the end, which TearDown then destroys.
  velto_module_id id{};
  EXPECT_EQ(velto_module_create(&config_, &id), VELTO_ERROR_FAILED);
  EXPECT_NE(std::string(velto_last_error()).find("creating the module failed"), std::string::npos);
  EXPECT_FALSE(velto_module_is_valid(id));
  // Nothing was left behind: a module can be created.
  Create(velto_config_default());
}

TEST_F(CapiTest, SecondaryMotionIsOnByDefaultAndCanBeSwitchedOff) {
  EXPECT_EQ(velto_config_default().secondary_motion, 1);
  config_.secondary_motion = 0;
  Create(config_);
  // Checks only that a module without secondary motion can be created and stepped, not how it
  // moves.
  EXPECT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
}

// Off by default, with the documented parameters; on, the module runs.
TEST_F(CapiTest, MotionQualityOptionsAreOffByDefaultAndCanBeSwitchedOn) {
  const velto_config d = velto_config_default();
  EXPECT_EQ(d.landmark_filter, 0);
  EXPECT_EQ(d.reject_jumps, 0);
  EXPECT_EQ(d.loss_easing, 0);
  // The comparisons are exact, so these fields have to hold doubles: 0.3 stored as a float would
  // not equal 0.3.
  EXPECT_EQ(d.face_filter.min_cutoff, 0.3);
  EXPECT_EQ(d.face_filter.beta, 120);
  EXPECT_EQ(d.pose_filter.beta, 10);
  EXPECT_EQ(d.hand_filter.min_cutoff, 0.5);
  EXPECT_EQ(d.hand_filter.beta, 60);
  EXPECT_EQ(d.hand_filter.derivative_cutoff, 1);
  EXPECT_EQ(d.hand_max_speed, 1.0);
  EXPECT_EQ(d.loss_timeout, 1.0);
  EXPECT_EQ(d.resume_speed, 90);
  // Sets all three at once, so the options are tried together and not one by one.
  config_.landmark_filter = config_.reject_jumps = config_.loss_easing = 1;
  Create(config_);
  EXPECT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
}

TEST_F(CapiTest, TheLogGoesBackToStderrOnDestroy) {
  Create(config_);
  ASSERT_EQ(velto_module_send(id_, "MainController", "Unknown", ""), VELTO_OK);
  ASSERT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
  // The count is taken before the destroy and serves as the mark that the second module must not
  // move.
  const size_t lines = recorded_.Lines().size();
  EXPECT_GT(lines, 0u);
  ASSERT_EQ(velto_module_destroy(id_), VELTO_OK);
  // A fresh default configuration, because `config_` is for the recorded module and this one must
  // not name a recorder.
  velto_config plain = velto_config_default();
  velto_module_id id{};
  ASSERT_EQ(velto_module_create(&plain, &id), VELTO_OK);
  ASSERT_EQ(velto_module_send(id, "MainController", "Unknown", ""), VELTO_OK);
  ASSERT_EQ(velto_module_advance(id, 0.02), VELTO_OK);
  // The same unknown command has failed again, so a line was due; an equal count shows that it did
  // not reach the first module's recorder.
  EXPECT_EQ(recorded_.Lines().size(), lines);
  // Destroyed by hand, since TearDown looks only at `id_`, which is stale by now.
  EXPECT_EQ(velto_module_destroy(id), VELTO_OK);
}

TEST_F(CapiTest, RealtimeAdvanceMeasuresTheMonotonicClock) {
  // The clock is part of the configuration, so it must be chosen before Create.
  config_.clock = VELTO_CLOCK_MONOTONIC;
  Create(config_);
  ASSERT_EQ(velto_module_advance_realtime(id_), VELTO_OK);
  EXPECT_EQ(Stats(id_).time, 0.0) << "the first realtime advance has nothing to measure";
  // A sleep lasts at least as long as asked but may last longer, so the check below has only a
  // lower bound.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(velto_module_advance_realtime(id_), VELTO_OK);
  EXPECT_GE(Stats(id_).time, 0.03);
}

#ifdef VELTO_TEST_HAS_RENDER
TEST_F(CapiTest, RenderRgbaFillsTheRowsAndLeavesThePadding) {
  Create(config_);
  ASSERT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
  constexpr int w = 24, h = 40;
  // 4 × 24 + 8 = 104 bytes a row: 96 of pixels and 8 of padding.
  constexpr size_t stride = 4 * w + 8;
  // The filler differs from 0 and 255, so a byte of padding that was cleared or painted opaque
  // shows up.
  std::vector<uint8_t> pixels(stride * h, 0xAB);
  ASSERT_EQ(velto_module_render_rgba(id_, pixels.data(), w, h, stride), VELTO_OK)
      << velto_last_error();
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = pixels.data() + static_cast<size_t>(y) * stride;
    // Byte 95 is the alpha of the row's last pixel, which also shows that the row was written to
    // its end.
    EXPECT_EQ(row[4 * w - 1], 255) << "opaque, row " << y;
    for (size_t k = 4 * w; k < stride; ++k) ASSERT_EQ(row[k], 0xAB) << "padding, row " << y;
  }
  // A second size reuses the renderer.
  std::vector<uint8_t> small(4 * 8 * 8);
  EXPECT_EQ(velto_module_render_rgba(id_, small.data(), 8, 8, 32), VELTO_OK) << velto_last_error();
}
#endif

TEST_F(CapiTest, TouchesGoToTheModuleFrameByFrame) {
  Create(config_);
  velto_touch down[2] = {{0, VELTO_TOUCH_BEGAN, 100, 200}, {1, VELTO_TOUCH_BEGAN, 300, 400}};
  ASSERT_EQ(velto_module_touch(id_, down, 2), VELTO_OK) << velto_last_error();
  ASSERT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
  // The same two touches go on, one moving and one ending. The position 2e7 is far beyond any
  // screen and must not make a step fail.
  velto_touch moved[2] = {{0, VELTO_TOUCH_MOVED, 2e7f, 210}, {1, VELTO_TOUCH_ENDED, 300, 400}};
  ASSERT_EQ(velto_module_touch(id_, moved, 2), VELTO_OK) << velto_last_error();
  ASSERT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
  // A null pointer is accepted here because the count is zero.
  ASSERT_EQ(velto_module_touch(id_, nullptr, 0), VELTO_OK) << "no finger down";
  ASSERT_EQ(velto_module_advance(id_, 0.02), VELTO_OK);
  // Failures inside a step do not have to show in the result of the advance, so the statistics are
  // checked as well.
  EXPECT_EQ(Stats(id_).step_failures, 0u);
}

TEST(CapiVersion, NamesAndVersion) {
  EXPECT_STREQ(velto_result_name(VELTO_ERROR_QUEUE_FULL), "QUEUE_FULL");
  // A number that names no result still gives a text, so a caller can print whatever it received.
  EXPECT_STREQ(velto_result_name(static_cast<velto_result>(15)), "UNKNOWN");
  EXPECT_STREQ(velto_version(), VELTO_EXPECTED_VERSION);
}

}  // namespace
}  // namespace velto::capitest
