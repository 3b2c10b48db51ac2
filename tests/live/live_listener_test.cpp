// The live listener in the test's own process, on loopback ports the system
// picks: what arrives over UDP and TCP, what is refused, and what a flood
// leaves of the queue.
#include "live_listener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net_address.h"
#include "platform/base/error.h"

namespace velto::cli {
namespace {

using namespace std::chrono_literals;

class Client {
 public:
  Client(const std::string& address, bool tcp) : to_(ParseNetAddress(address)) {
    fd_ = socket(to_.family(), (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, to_.get(), to_.length) != 0) {
      throw std::runtime_error("cannot reach " + address);
    }
  }
  ~Client() { Close(); }
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  NetAddress to_;
  int fd_ = -1;
};

std::string Line(const std::string& command, const std::string& arg) {
  std::string line = "{\"command\": \"";
  line.append(command).append("\", \"arg\": \"").append(arg).append("\"}");
  return line;
}

// "a" + i + i % 50 times 'x': arguments of many lengths.
std::string Numbered(char prefix, int i, size_t padding = 0) {
  std::string s(1, prefix);
  s.append(std::to_string(i)).append(padding, 'x');
  return s;
}

struct Taken {
  std::vector<SessionEntry> entries;
  std::vector<LogLine> log;
  size_t LogCount(const std::string& text) const {
    size_t n = 0;
    for (const LogLine& l : log) n += l.text.find(text) != std::string::npos;
    return n;
  }
};

// Takes from the listener, as the loop would each frame, until done holds.
bool TakeUntil(LiveListener& listener, Taken& taken, const std::function<bool(const Taken&)>& done,
               std::chrono::milliseconds within = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    listener.Take(taken.entries, taken.log);
    if (done(taken)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

ListenOptions Loopback() {
  ListenOptions o;
  o.address = "127.0.0.1:0";
  return o;
}

TEST(LiveAddress, LoopbackUnlessTheHostSaysOtherwise) {
  struct Case {
    const char* text;
    const char* parsed;
    bool loopback;
  };
  for (const Case& c :
       {Case{"4350", "127.0.0.1:4350", true}, Case{":0", "127.0.0.1:0", true},
        Case{"127.0.0.1:9", "127.0.0.1:9", true}, Case{"0.0.0.0:4350", "0.0.0.0:4350", false},
        Case{"192.168.1.20:1", "192.168.1.20:1", false}, Case{"[::1]:5", "[::1]:5", true},
        Case{"[::]:5", "[::]:5", false}}) {
    const NetAddress a = ParseNetAddress(c.text);
    EXPECT_EQ(a.Text(), c.parsed) << c.text;
    EXPECT_EQ(a.IsLoopback(), c.loopback) << c.text;
  }
  for (const char* bad : {"", "host:", "127.0.0.1:65536", "127.0.0.1:-1", "::1:5", "x:4350y",
                          "no-such-host.invalid:4350"}) {
    EXPECT_THROW(ParseNetAddress(bad), Error) << bad;
  }
  LiveListener listener(ListenOptions{.address = "0"});
  EXPECT_TRUE(listener.loopback());
  EXPECT_EQ(listener.udpAddress().rfind("127.0.0.1:", 0), 0u) << listener.udpAddress();
  EXPECT_EQ(listener.udpAddress(), listener.tcpAddress()) << "one port for both";
}

TEST(LiveListener, UdpDatagramsAndTcpLinesArriveAsEntries) {
  LiveListener listener(Loopback());
  listener.Start();
  Client udp(listener.udpAddress(), false);
  udp.Send(Line("ResetVrmPosition", "u1"));
  // A datagram may hold several lines, and a trailing newline.
  udp.Send("{\"t\": 99, \"screen\": [640, 480]}\n" + Line("ResetVrmPosition", "u2") + "\r\n");
  Client tcp(listener.tcpAddress(), true);
  tcp.Send("\xEF\xBB\xBF" + Line("LoadVrm", "t1") + "\r\n# a comment\n\n");
  tcp.Send("{\"object\": \"Other\", \"command\": \"C\", \"arg\": \"t2\"}");
  tcp.Close();  // the last line needs no newline
  Taken taken;
  ASSERT_TRUE(TakeUntil(listener, taken, [](const Taken& t) { return t.entries.size() >= 5; }));
  std::map<std::string, const SessionEntry*> byArg;
  for (const SessionEntry& e : taken.entries) byArg[e.arg] = &e;
  ASSERT_EQ(byArg.size(), 5u);
  EXPECT_EQ(byArg["u1"]->command, "ResetVrmPosition");
  EXPECT_EQ(byArg[""]->kind, SessionEntry::Kind::Screen);
  EXPECT_EQ(byArg[""]->screenWidth, 640);
  EXPECT_EQ(byArg[""]->t, 0.0) << "t is the receiver's";
  // A relative path is the working folder's, made absolute so that a
  // recording of it replays from anywhere.
  const std::string t1 = (std::filesystem::current_path() / "t1").string();
  ASSERT_EQ(byArg.count(t1), 1u) << "LoadVrm t1 arrives as " << t1;
  EXPECT_EQ(byArg[t1]->command, "LoadVrm");
  EXPECT_EQ(byArg["t2"]->object, "Other");
  EXPECT_TRUE(TakeUntil(listener, taken, [](const Taken& t) { return t.LogCount("closed") > 0; }));
  const ListenStats s = listener.stats();
  EXPECT_EQ(s.udpLines, 3u);
  EXPECT_EQ(s.tcpLines, 2u);
  EXPECT_EQ(s.connections, 1u);
  EXPECT_EQ(s.refused, 0u);
}

// Two connections writing at once, each line cut into pieces that alternate
// with the other's: every entry is one whole line of one sender, and each
// sender's lines come in its order, none missing.
TEST(LiveListener, LinesFromTwoConnectionsInterleaveByLineNeverInsideOne) {
  LiveListener listener(Loopback());
  listener.Start();
  constexpr int kLines = 300;
  Client a(listener.tcpAddress(), true), b(listener.tcpAddress(), true);
  for (int i = 0; i < kLines; ++i) {
    const std::string la = Line("A", Numbered('a', i, i % 50)) + "\n";
    const std::string lb = Line("B", Numbered('b', i)) + "\n";
    const size_t cut = la.size() / 2;
    a.Send(la.substr(0, cut));
    b.Send(lb.substr(0, 3));
    a.Send(la.substr(cut));
    b.Send(lb.substr(3));
    if (i % 64 == 0) std::this_thread::sleep_for(1ms);  // let the pieces go apart
  }
  Taken taken;
  ASSERT_TRUE(
      TakeUntil(listener, taken, [](const Taken& t) { return t.entries.size() >= 2 * kLines; }));
  int nextA = 0, nextB = 0;
  for (const SessionEntry& e : taken.entries) {
    if (e.command == "A") {
      EXPECT_EQ(e.arg, Numbered('a', nextA, nextA % 50));
      ++nextA;
    } else {
      ASSERT_EQ(e.command, "B");
      EXPECT_EQ(e.arg, Numbered('b', nextB));
      ++nextB;
    }
  }
  EXPECT_EQ(nextA, kLines);
  EXPECT_EQ(nextB, kLines);
  EXPECT_EQ(listener.stats().refused, 0u);
}

// The refusals of a bad session line, each naming the sender and the line,
// one log line each; the same bad line streamed is told once with a count;
// and good lines after them still arrive.
TEST(LiveListener, MalformedLinesGetTheSessionRefusalsAndBurstsCollapse) {
  LiveListener listener(Loopback());
  listener.Start();
  struct Case {
    std::string line;
    const char* reason;
  };
  const Case cases[] = {
      {"not json", "line 1: invalid JSON"},
      {"{\"t\": 0}", "line 1: missing \"command\""},
      {"{\"command\": \"\"}", "line 1: \"command\" is empty"},
      {"{\"command\": \"A\", \"arg\": {\"x\": 1}}", "line 1: arg: expected a string"},
      {"{\"screen\": [20000, 100]}", "line 1: Screen size 20000x100 is outside 1..16384"},
      {"{\"touch\": [{\"id\": 0, \"phase\": \"pressed\"}]}", "touch phase 'pressed' is not one of"},
      {"{\"t\": 3, \"end\": true}", "line 1: a live session has no end line"},
  };
  Client udp(listener.udpAddress(), false);
  for (const Case& c : cases) udp.Send(c.line);
  // Over TCP the line numbers are the connection's, and a byte-order mark
  // may only open it.
  Client tcp(listener.tcpAddress(), true);
  tcp.Send(Line("A", "good") + "\n\xEF\xBB\xBF" + Line("A", "late mark") + "\n");
  for (int i = 0; i < 50; ++i) tcp.Send("{\"command\": 5}\n");
  tcp.Send(Line("A", "still good") + "\n");
  Taken taken;
  ASSERT_TRUE(TakeUntil(listener, taken, [](const Taken& t) {
    return t.entries.size() >= 2 && t.LogCount("more like it") > 0;
  }));
  for (const Case& c : cases) {
    EXPECT_EQ(taken.LogCount(c.reason), 1u) << c.line;
  }
  const std::string peer = "udp 127.0.0.1:";
  EXPECT_EQ(taken.log.front().text.rfind(peer, 0), 0u) << taken.log.front().text;
  EXPECT_EQ(taken.LogCount("line 2: a UTF-8 byte-order mark may only open"), 1u);
  EXPECT_EQ(taken.LogCount("line 3: command: expected a string, found a number"), 2u);
  EXPECT_EQ(taken.LogCount("line 3: command: expected a string, found a number (49 more like it)"),
            1u);
  for (const LogLine& l : taken.log) {
    if (l.text.find("connected") == std::string::npos) {
      EXPECT_EQ(l.level, LogLevel::Error) << l.text;
    }
  }
  ASSERT_EQ(taken.entries.size(), 2u);
  EXPECT_EQ(taken.entries[1].arg, "still good");
  EXPECT_EQ(listener.stats().refused, std::size(cases) + 51);
}

// A line over the cap is refused while it is still coming, and what follows
// it is read as usual.
TEST(LiveListener, AnOversizedLineIsRefusedBeforeItIsReadWhole) {
  ListenOptions o = Loopback();
  o.maxLineBytes = 4096;
  LiveListener listener(o);
  listener.Start();
  Client tcp(listener.tcpAddress(), true);
  tcp.Send("{\"command\": \"A\", \"arg\": \"" + std::string(5000, 'y'));
  Taken taken;
  EXPECT_TRUE(TakeUntil(listener, taken, [](const Taken& t) {
    return t.LogCount("line 1: longer than 4096 bytes") == 1;
  })) << "refused before its end came";
  tcp.Send(std::string(100000, 'y') + "\"}\n" + Line("A", "next") + "\n");
  Client udp(listener.udpAddress(), false);
  udp.Send(std::string(5000, ' ') + Line("A", "padded datagram"));
  ASSERT_TRUE(TakeUntil(listener, taken, [](const Taken& t) {
    return !t.entries.empty() && t.LogCount("longer than 4096 bytes") == 2;
  }));
  ASSERT_EQ(taken.entries.size(), 1u);
  EXPECT_EQ(taken.entries[0].arg, "next");
  EXPECT_EQ(taken.entries[0].line, 2u);
}

// Nobody takes the queue while datagrams pour in: it stays within its
// capacity, landmark messages go stale, and a command that does not fit is
// dropped with a line in the log, never in silence.
TEST(LiveListener, AFloodOfDatagramsKeepsTheQueueWithinItsCaps) {
  ListenOptions o = Loopback();
  o.queueCapacity = 64;
  LiveListener listener(o);
  listener.Start();
  Client udp(listener.udpAddress(), false);
  const std::string landmark = Line("ReceivePoseLandmark", std::string(1000, 'p'));
  constexpr int kDatagrams = 20000, kKeptEvery = 10;
  int kept = 0;
  for (int i = 0; i < kDatagrams; ++i) {
    if (i % kKeptEvery == 0) {
      udp.Send(Line("SetOrientation", std::to_string(kept++)));
    } else {
      udp.Send(landmark);
    }
    // Mostly within the system's buffer, even for a slow (sanitized) reader.
    if (i % 200 == 0) std::this_thread::sleep_for(1ms);
  }
  // All in, or lost by the kernel: the counts stop moving.
  ListenStats s = listener.stats();
  for (ListenStats before{};
       s.udpLines + s.stale + s.dropped != before.udpLines + before.stale + before.dropped;) {
    before = s;
    std::this_thread::sleep_for(200ms);
    s = listener.stats();
  }
  Taken taken;
  listener.Take(taken.entries, taken.log);
  EXPECT_LE(taken.entries.size(), o.queueCapacity);
  EXPECT_GT(s.stale, 0u);
  EXPECT_GT(s.dropped, 0u);
  int keptTaken = 0;
  for (const SessionEntry& e : taken.entries) keptTaken += e.command == "SetOrientation";
  EXPECT_LE(keptTaken + s.dropped, static_cast<uint64_t>(kept));
  // One line for a burst, with its count.
  EXPECT_GE(taken.LogCount("'SetOrientation' dropped: the command queue is full"), 1u);
  EXPECT_LE(taken.LogCount("'SetOrientation' dropped: the command queue is full"), 10u);
  // The listener goes on: once taken, there is room again.
  udp.Send(Line("SetOrientation", "after"));
  ASSERT_TRUE(TakeUntil(listener, taken, [](const Taken& t) {
    return !t.entries.empty() && t.entries.back().arg == "after";
  }));
}

// Lines that all wait for one frame: of each landmark command only the
// newest is taken, at its own place among the commands, which all come in
// order; the ones passed over are stale.
TEST(LiveListener, AFrameTakesTheNewestOfEachLandmarkCommandAtItsPlace) {
  LiveListener listener(Loopback());
  listener.Start();
  const std::pair<const char*, const char*> lines[] = {
      {"ReceiveFaceLandmark", "f1"},     {"ReceivePoseLandmark", "p1"},
      {"ResetCameraPosition", "k1"},     {"ReceiveFaceLandmark", "f2"},
      {"ReceiveLeftHandLandmark", "l1"}, {"ReceiveFaceLandmark", "f3"},
      {"SetOrientation", "k2"},          {"ReceivePoseLandmark", "p2"},
      {"ReceiveFaceLandmark", "f4"}};
  std::string all;
  for (const auto& [command, arg] : lines) all += Line(command, arg) + "\n";
  Client tcp(listener.tcpAddress(), true);
  tcp.Send(all);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (listener.stats().tcpLines < std::size(lines) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(listener.stats().tcpLines, std::size(lines));
  Taken taken;
  listener.Take(taken.entries, taken.log);
  std::vector<std::string> args;
  for (const SessionEntry& e : taken.entries) args.push_back(e.arg);
  EXPECT_EQ(args, (std::vector<std::string>{"k1", "l1", "k2", "p2", "f4"}));
  EXPECT_EQ(listener.stats().stale, 4u);
}

// A TCP sender whose commands find the queue full is held back until the
// loop has taken it, and loses none.
TEST(LiveListener, ATcpSenderWaitsForRoomAndLosesNothing) {
  ListenOptions o = Loopback();
  o.queueCapacity = 16;
  LiveListener listener(o);
  listener.Start();
  constexpr int kLines = 2000;
  std::thread sender([&] {
    Client tcp(listener.tcpAddress(), true);
    std::string all;
    for (int i = 0; i < kLines; ++i) all += Line("SetOrientation", std::to_string(i)) + "\n";
    tcp.Send(all);
  });
  Taken taken;
  const bool all = TakeUntil(
      listener, taken, [](const Taken& t) { return t.entries.size() >= kLines; }, 30s);
  sender.join();
  ASSERT_TRUE(all) << taken.entries.size();
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(taken.entries[i].arg, std::to_string(i));
  EXPECT_EQ(listener.stats().dropped, 0u);
}

// A TCP sender held back by a full queue that nobody takes: waiting is no
// idling, so the connection stays past the idle timeout; at the stop the
// line it waits with and the whole lines it had read after it are taken
// too, a queue's worth a Take, each sent line once, in order, and every
// line taken is accounted for.
TEST(LiveListener, AStopTakesTheLinesAConnectionHadRead) {
  ListenOptions o = Loopback();
  o.queueCapacity = 16;
  o.idleTimeoutSeconds = 0.2;
  LiveListener listener(o);
  listener.Start();
  constexpr int kLines = 5000;
  Client tcp(listener.tcpAddress(), true);
  std::thread sender([&] {
    std::string all;
    for (int i = 0; i < kLines; ++i) all += Line("SetOrientation", std::to_string(i)) + "\n";
    try {
      tcp.Send(all);
    } catch (const std::exception&) {
      // Closed by the stop with the rest unsent.
    }
  });
  const auto held = std::chrono::steady_clock::now() + 10s;
  while (listener.stats().tcpLines <= o.queueCapacity && std::chrono::steady_clock::now() < held) {
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(600ms);  // three idle timeouts
  listener.Stop();                     // the sender's send fails then
  sender.join();
  // Handed over a queue's worth at a time, as a frame takes them.
  Taken taken;
  do {
    const size_t before = taken.entries.size();
    listener.Take(taken.entries, taken.log);
    EXPECT_LE(taken.entries.size() - before, o.queueCapacity);
  } while (listener.Pending());
  const ListenStats s = listener.stats();
  EXPECT_EQ(s.connectionsIdle, 0u) << "a connection held back is not idle";
  EXPECT_GT(taken.entries.size(), o.queueCapacity) << "the held line and those read after it";
  EXPECT_EQ(taken.entries.size(), s.tcpLines);
  EXPECT_EQ(s.stale + s.dropped + s.refused, 0u);
  for (size_t i = 0; i < taken.entries.size(); ++i) {
    ASSERT_EQ(taken.entries[i].arg, std::to_string(i));
  }
}

// Connections that hold a slot without a whole line, silent or trickling
// bytes, are closed after the timeout, told and counted, and free their
// slots; one that sends lines (blank ones will do) stays.
TEST(LiveListener, ConnectionsWithoutAWholeLineAreClosedAfterTheIdleTimeout) {
  ListenOptions o = Loopback();
  o.maxConnections = 3;
  o.idleTimeoutSeconds = 1;
  LiveListener listener(o);
  listener.Start();
  Client silent(listener.tcpAddress(), true), trickle(listener.tcpAddress(), true);
  Client active(listener.tcpAddress(), true);
  Taken taken;
  ASSERT_TRUE(
      TakeUntil(listener, taken, [&](const Taken&) { return listener.stats().connections == 3; }));
  const std::string partial = Line("A", "never ended");
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; std::chrono::steady_clock::now() - start < 2500ms; ++i) {
    if (i < partial.size()) {
      try {
        trickle.Send(partial.substr(i, 1));
      } catch (const std::exception&) {
        // Closed under it: what it sent of its line is gone.
      }
    }
    active.Send(i % 2 ? "\n" : Line("A", "a" + std::to_string(i)) + "\n");
    std::this_thread::sleep_for(100ms);
    listener.Take(taken.entries, taken.log);
  }
  ASSERT_TRUE(TakeUntil(listener, taken, [](const Taken& t) {
    return t.LogCount("no whole line in 1 s (the idle timeout)") == 2;
  })) << listener.stats().connectionsIdle;
  EXPECT_EQ(listener.stats().connectionsIdle, 2u);
  Client next(listener.tcpAddress(), true);
  next.Send(Line("A", "next") + "\n");
  ASSERT_TRUE(TakeUntil(listener, taken, [](const Taken& t) {
    return !t.entries.empty() && t.entries.back().arg == "next";
  }));
  EXPECT_EQ(listener.stats().connectionsRefused, 0u);
  for (const SessionEntry& e : taken.entries) EXPECT_NE(e.arg, "never ended");
}

TEST(LiveListener, AnIdleTimeoutThatIsNoNumberOfSecondsIsRefused) {
  for (const double bad : {-1.0, std::nan(""), HUGE_VAL}) {
    ListenOptions o = Loopback();
    o.idleTimeoutSeconds = bad;
    EXPECT_THROW(LiveListener{o}, Error) << bad;
  }
}

TEST(LiveListener, ConnectionsBeyondTheCapAreRefusedWithALogLine) {
  ListenOptions o = Loopback();
  o.maxConnections = 2;
  LiveListener listener(o);
  listener.Start();
  Client a(listener.tcpAddress(), true), b(listener.tcpAddress(), true);
  Taken taken;
  ASSERT_TRUE(
      TakeUntil(listener, taken, [&](const Taken&) { return listener.stats().connections == 2; }));
  Client c(listener.tcpAddress(), true);
  ASSERT_TRUE(TakeUntil(listener, taken, [](const Taken& t) {
    return t.LogCount("connection refused: 2 are open already") == 1;
  }));
  a.Close();
  ASSERT_TRUE(TakeUntil(listener, taken, [](const Taken& t) { return t.LogCount("closed") == 1; }));
  Client d(listener.tcpAddress(), true);
  d.Send(Line("A", "d") + "\n");
  ASSERT_TRUE(TakeUntil(listener, taken, [](const Taken& t) { return !t.entries.empty(); }));
  EXPECT_EQ(listener.stats().connectionsRefused, 1u);
}

}  // namespace
}  // namespace velto::cli
