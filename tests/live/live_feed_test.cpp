// The live feed in the test's own process, over a listener on loopback: how
// a run's end hands over what the listener still holds.
#include "live_feed.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "net_address.h"
#include "session.h"

namespace velto::cli {
namespace {

using namespace std::chrono_literals;

// Ends the run with the listener full: a TCP sender of more commands than
// the queue holds waits with one of them, more read behind it. A stop
// delivers them all over as many frames as the queue's cap needs, none
// more than it in one frame, and records them; a run that ends otherwise
// (the window closed) counts them as left. Either way every line taken is
// delivered or counted.
TEST(LiveFeed, TheRunsEndDeliversOrCountsEveryLineTaken) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped by a signal" : "ended otherwise");
    ListenOptions o;
    o.address = "127.0.0.1:0";
    o.queueCapacity = 16;
    LiveListener listener(o);
    listener.Start();
    StopSignal signal;
    std::ostringstream recording;
    LiveFeed feed(listener, signal, LiveFeedOptions{&recording, "recording"});

    const NetAddress to = ParseNetAddress(listener.tcpAddress());
    const int fd = socket(to.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fd, to.get(), to.length), 0);
    std::string lines;
    for (int i = 0; i < 3000; ++i) {
      lines += "{\"command\": \"SetOrientation\", \"arg\": \"" + std::to_string(i) + "\"}\n";
    }
    // Far more than the system buffers: the send waits until the stop.
    std::thread sender([&] { (void)!send(fd, lines.data(), lines.size(), MSG_NOSIGNAL); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (listener.stats().tcpLines <= o.queueCapacity &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GT(listener.stats().tcpLines, o.queueCapacity);

    int frames = 0;
    size_t applied = 0, most = 0;
    if (stop) {
      signal.Request();
      for (double end = 1.0 / 30;; end += 1.0 / 30) {
        size_t now = 0;
        feed.Deliver(end, [&](const SessionEntry& e) {
          EXPECT_EQ(e.arg, std::to_string(applied)) << "in order, none missing";
          ++applied;
          ++now;
        });
        most = std::max(most, now);
        ++frames;
        if (feed.Over(end)) break;
        ASSERT_LT(frames, 1000);
      }
    } else {
      feed.Finish(1.0);
    }
    sender.join();
    close(fd);

    const uint64_t taken = listener.stats().tcpLines;
    EXPECT_EQ(feed.delivered() + feed.undelivered(), taken);
    EXPECT_EQ(feed.delivered(), applied);
    const std::vector<SessionEntry> recorded = ReadSession(recording.str());
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back().kind, SessionEntry::Kind::End);
    EXPECT_EQ(recorded.size() - 1, applied) << "the recording holds what was delivered";
    if (stop) {
      EXPECT_EQ(feed.undelivered(), 0u);
      EXPECT_LE(most, o.queueCapacity);
      EXPECT_GT(frames, 1) << "more than a queue's worth waited";
    } else {
      EXPECT_EQ(feed.delivered(), 0u);
    }
  }
}

}  // namespace
}  // namespace velto::cli
