// A flooded intake queue moves the avatar exactly as the clean stream of the
// same session does: each frame takes stale landmark messages besides the
// frame's own, and solves only the newest of each command, where the host
// sent it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "avatar/avatar_fixture.h"
#include "controller/intake_queue.h"
#include "controller/main_controller.h"
#include "controller/motion_dump.h"
#include "platform/base/json.h"
#include "solvers/face_resolver.h"
#include "testing/sample_session.h"

namespace velto_test {
namespace {

struct Command {
  std::string object, command, text;
  int landmark = 0;
  size_t Bytes() const { return text.size(); }
};

Command Make(const std::string& command, const std::string& text) {
  return {"MainController", command, text, SDKVelto::LandmarkKind("MainController", command)};
}

// The sample session's tracker frames, four landmark messages each.
std::vector<std::vector<Command>> SessionFrames() {
  velto::testing::SampleSessionOptions o;
  o.seconds = 2;
  o.viewCommands = false;
  std::vector<std::vector<Command>> frames;
  velto::JsonReader reader;
  for (const std::string& line : velto::testing::MakeSampleSession(o)) {
    const velto::JsonObject entry = reader.Parse(line);
    const std::string command = entry.GetText("command").value_or("");
    if (SDKVelto::LandmarkKind("MainController", command) == 0) continue;
    if (frames.empty() || frames.back().size() == 4) frames.emplace_back();
    frames.back().push_back(Make(command, entry.GetText("arg").value_or("")));
  }
  return frames;
}

class IntakeCoalescing : public AvatarTest {
 protected:
  // The motion dump of every frame: the frames' messages posted one by one,
  // or pushed into a queue after the messages of two frames ahead and taken
  // as the C API takes it.
  std::string Run(bool flooded) {
    const auto frames = SessionFrames();
    runtime.reset();
    Build();
    Step();
    SDKVelto::FaceResolver::ResetPreviousRotationForTesting();
    Load(SamplePath());
    SDKVelto::IntakeQueue<Command> queue(1024, size_t{64} << 20);
    SDKVelto::IntakeQueue<Command>::Batch batch;
    runtime->SetCommandSource([&] {
      for (const Command& c : batch) runtime->Deliver(c.object, c.command, c.text);
    });
    std::ostringstream dump;
    for (size_t f = 0; f < frames.size(); ++f) {
      std::vector<Command> frame = frames[f];
      // Now and then a kept command first, which must not see the head of
      // the face message sent after it.
      if (f % 10 == 5) frame.insert(frame.begin(), Make("ResetCameraPosition", ""));
      if (flooded) {
        for (size_t ahead : {7u, 3u}) {
          for (const Command& stale : frames[(f + ahead) % frames.size()]) {
            queue.Push(Command(stale));
          }
        }
      }
      for (const Command& c : frame) {
        if (flooded) {
          queue.Push(Command(c));
        } else {
          runtime->Post(c.object, c.command, c.text);
        }
      }
      queue.TakeAll(batch);
      runtime->Frame(1.0 / 30);
      SDKVelto::MotionDump::WriteStep(dump, *controller, runtime->StepCount(),
                                      runtime->TimeAsDouble());
    }
    staleCount = queue.dropped();
    return dump.str();
  }
  uint64_t staleCount = 0;
};

TEST_F(IntakeCoalescing, AFloodedQueueMovesTheAvatarAsTheCleanStreamDoes) {
  const std::string clean = Run(false);
  const std::string flooded = Run(true);
  EXPECT_EQ(staleCount, 2 * 4 * SessionFrames().size());
  EXPECT_TRUE(flooded == clean) << "the flooded run moved otherwise";
  EXPECT_NE(clean.find("\"head\": ["), std::string::npos);
}

}  // namespace
}  // namespace velto_test
