// velto replay --listen and velto send end to end on loopback: sessions
// arrive over UDP and TCP, the recording replays to the live run's own motion
// dump, and bad input and floods leave the listener running within bounded
// memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apps/child_process.h"
#include "apps/sample_files.h"
#include "controller/intake_queue.h"
#include "net_address.h"
#include "platform/base/json.h"
#include "session.h"
#include "support/live_line.h"
#include "support/output_folder.h"
#include "testing/landmark_generator.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"

namespace velto::cli {
namespace {

using velto_test::ChildResult;
using velto_test::ReadFile;
using velto_test::RunningChild;
using velto_test::WriteFile;

std::string Temp(const std::string& name) { return velto_test::TestFolder().P(name); }

// Runs the velto program to its end.
ChildResult Velto(const std::vector<std::string>& args) {
  velto_test::ChildOptions options;
  options.timeoutSeconds = 120;
  return velto_test::RunVeltoChild(args, options);
}

// A listener in its own process; its address once it listens.
struct Listener {
  explicit Listener(std::vector<std::string> args) : child(Args(std::move(args))) {
    const std::string line = child.WaitForLine("listening: ");
    if (line.empty()) throw std::runtime_error("no listening line in: " + child.output());
    const size_t at = line.find("tcp ");
    address = line.substr(at + 4);
  }
  static std::vector<std::string> Args(std::vector<std::string> more) {
    std::vector<std::string> args = {"replay", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  ChildResult Stop(int signal = SIGINT) {
    child.Signal(signal);
    return child.Finish();
  }

  RunningChild child;
  std::string address;  // 127.0.0.1:PORT, for UDP and TCP alike
};

// (kind, object, command, arg) of each entry, the time left out.
std::vector<std::string> Contents(const std::vector<SessionEntry>& entries) {
  std::vector<std::string> out;
  for (SessionEntry e : entries) {
    if (e.kind == SessionEntry::Kind::End) continue;
    e.t = 0;
    e.line = 0;
    out.push_back(FormatSessionEntry(e));
  }
  return out;
}

class LiveProgram : public ::testing::TestWithParam<bool> {};

// Whether `sub` is `full` with some of its entries left out.
bool IsSubsequence(const std::vector<std::string>& sub, const std::vector<std::string>& full) {
  size_t at = 0;
  for (const std::string& s : full) {
    if (at < sub.size() && sub[at] == s) ++at;
  }
  return at == sub.size();
}

// Over UDP one sender; over TCP two at once, the second with lines of its
// own, both at twice the session's rate, so that frames often take two
// messages of a command. Everything sent arrives, each sender's lines whole
// and in order, except the landmark messages a newer one of the same command
// passed over in its frame, which are counted stale; and the recording
// replays to the very dump the live run wrote.
TEST_P(LiveProgram, SessionsArriveAndTheRecordingReplaysToTheSameDump) {
  const bool tcp = GetParam();
  const std::string name = tcp ? "tcp" : "udp";
  const std::string session = Temp(name + ".jsonl"), other = Temp(name + "_other.jsonl");
  const std::string record = Temp(name + "_record.jsonl");
  const std::string d1 = Temp(name + "_d1.jsonl"), d2 = Temp(name + "_d2.jsonl");
  WriteFile(session, velto_test::SampleSessionText(2));
  std::string resets;
  for (int i = 0; i < 20; ++i) {
    resets +=
        velto::testing::SessionLine(0.05 * i, "ResetCameraPosition", std::to_string(i)) + "\n";
  }
  WriteFile(other, resets);

  Listener listener({"--record", record, "--dump", d1, "-q"});
  const std::string protocol = tcp ? "--tcp" : "--udp";
  std::thread second;
  if (tcp) {
    second = std::thread([&] {
      const ChildResult r =
          Velto({"send", other, "--to", listener.address, "--tcp", "--speed", "2"});
      EXPECT_EQ(r.exitCode, 0) << r.output;
    });
  }
  const ChildResult sent =
      Velto({"send", session, "--to", listener.address, protocol, "--speed", "2"});
  if (second.joinable()) second.join();
  ASSERT_EQ(sent.exitCode, 0) << sent.output;
  // Idle a little: the recording keeps that too, up to its end line.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ChildResult live = listener.Stop();
  ASSERT_EQ(live.exitCode, 0) << live.output;
  EXPECT_NE(live.output.find("summary: "), std::string::npos) << live.output;

  const std::vector<SessionEntry> sentEntries = ReadSession(ReadFile(session));
  const std::vector<SessionEntry> recorded = ReadSession(ReadFile(record));
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.back().kind, SessionEntry::Kind::End) << "the recording says where it ended";
  const long long expected = static_cast<long long>(sentEntries.size()) + (tcp ? 20 : 0);
  const std::string n = std::to_string(expected);
  EXPECT_NE(live.output.find("live: " + n + " lines taken (" + (tcp ? "0" : n) + " over udp, " +
                             (tcp ? n : "0") + " over tcp): "),
            std::string::npos)
      << live.output;
  const std::string line = velto_test::LiveLine(live.output);
  const auto delivered = static_cast<long long>(velto_test::Told(line, " delivered, "));
  const auto stale = static_cast<long long>(velto_test::Told(line, " landmark messages stale"));
  EXPECT_EQ(delivered + stale, expected) << live.output;
  EXPECT_NE(live.output.find(" delivered, 0 refused, "), std::string::npos) << live.output;
  // Each sender's lines, whole and in its order; nothing else. Only landmark
  // messages may be missing, and only the stale ones.
  std::vector<SessionEntry> mine, theirs;
  for (const SessionEntry& e : recorded) {
    if (e.kind == SessionEntry::Kind::End) continue;
    (e.command == "ResetCameraPosition" ? theirs : mine).push_back(e);
  }
  EXPECT_TRUE(IsSubsequence(Contents(mine), Contents(sentEntries)));
  EXPECT_EQ(static_cast<long long>(mine.size() + theirs.size()), delivered);
  auto kept = [](const std::vector<SessionEntry>& entries) {
    std::vector<SessionEntry> out;
    for (const SessionEntry& e : entries) {
      if (SDKVelto::LandmarkKind(e.object, e.command) == 0) out.push_back(e);
    }
    return Contents(out);
  };
  EXPECT_EQ(kept(mine), kept(sentEntries));
  ASSERT_EQ(theirs.size(), tcp ? 20u : 0u);
  for (size_t i = 0; i < theirs.size(); ++i) EXPECT_EQ(theirs[i].arg, std::to_string(i));

  const ChildResult replay = Velto({"replay", record, "--dump", d2, "-q"});
  ASSERT_EQ(replay.exitCode, 0) << replay.output;
  const std::string dump = ReadFile(d1);
  // How many steps the live run took follows the wall clock and the load (a
  // sanitized run on two cores takes a tenth of an idle one's); what counts
  // is that there are some and that the replay of the recording moves alike.
  EXPECT_GT(std::count(dump.begin(), dump.end(), '\n'), 0);
  EXPECT_TRUE(dump == ReadFile(d2)) << "the replay of the recording moves otherwise";
}

INSTANTIATE_TEST_SUITE_P(Protocols, LiveProgram, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

class Socket {
 public:
  Socket(const std::string& address, bool tcp) {
    const NetAddress to = ParseNetAddress(address);
    fd_ = socket(to.family(), (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, to.get(), to.length) != 0) throw std::runtime_error("connect");
  }
  ~Socket() { close(fd_); }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_ = -1;
};

// The figures of the live: line.
struct LiveFigures {
  unsigned long taken = 0, udp = 0, tcp = 0, delivered = 0, refused = 0, stale = 0, dropped = 0;
  unsigned long left = 0;  // left when the run ended
  unsigned long lost = 0;  // datagrams lost unread, counted apart
};

std::optional<LiveFigures> ReadLiveLine(const std::string& output) {
  const std::string line = velto_test::LiveLine(output);
  LiveFigures f;
  if (std::sscanf(line.c_str(),
                  "live: %lu lines taken (%lu over udp, %lu over tcp): %lu delivered, %lu "
                  "refused, %lu landmark messages stale, %lu commands dropped",
                  &f.taken, &f.udp, &f.tcp, &f.delivered, &f.refused, &f.stale, &f.dropped) != 7) {
    return std::nullopt;
  }
  f.left = velto_test::Told(line, " left when the run ended");
  f.lost = velto_test::Told(line, " datagrams lost unread");
  return f;
}

// Malformed lines, a line past the 16 MiB cap and a flood of real face
// messages, far more than the loop can solve: the listener refuses, drops
// what has gone stale, and goes on, within bounded memory; a good command
// after all that still arrives, and SIGTERM ends the run with its summary.
TEST(LiveBadInput, MalformedOversizedAndFloodedInputLeavesTheListenerRunning) {
  Listener listener({});
  Socket udp(listener.address, false);
  for (const char* bad : {"not json", "{\"t\": 0}", "{\"screen\": [0, 1]}",
                          "{\"touch\": [{\"id\": 0, \"phase\": \"pressed\"}]}"}) {
    ASSERT_TRUE(udp.Send(bad));
  }
  ASSERT_FALSE(listener.child.WaitForLine("touch phase 'pressed'").empty())
      << listener.child.output();

  // Past the cap, and refused while it still comes.
  Socket big(listener.address, true);
  ASSERT_TRUE(big.Send("{\"command\": \"ReceiveFaceLandmark\", \"arg\": \"" +
                       std::string(size_t{17} << 20, 'y')));
  EXPECT_FALSE(listener.child.WaitForLine("line 1: longer than ").empty())
      << listener.child.output();
  ASSERT_TRUE(big.Send("\"}\n"));

  // About 1.3 GB of face messages as fast as loopback takes them.
  velto::testing::FaceParams face;
  const std::string message = "{\"command\": \"ReceiveFaceLandmark\", \"arg\": " + [&] {
    std::string quoted;
    velto::AppendJsonString(quoted, velto::testing::ToJson(velto::testing::MakeFaceMessage(face)));
    return quoted;
  }() + "}";
  ASSERT_LT(message.size(), 65507u) << "one datagram";
  const size_t count = (size_t{1300} << 20) / message.size();
  for (size_t i = 0; i < count; ++i) ASSERT_TRUE(udp.Send(message));
  std::vector<std::thread> tcpFlood;
  for (int c = 0; c < 2; ++c) {
    tcpFlood.emplace_back([&] {
      Socket tcp(listener.address, true);
      std::string lines;
      for (int i = 0; i < 50; ++i) lines += message + "\n";
      for (int i = 0; i < 40; ++i) tcp.Send(lines);
    });
  }
  for (std::thread& t : tcpFlood) t.join();

  Socket good(listener.address, true);
  ASSERT_TRUE(good.Send("{\"command\": \"LoadVrm\", \"arg\": \"" + velto_test::SampleAvatarFile() +
                        "\"}\n"));
  EXPECT_FALSE(listener.child.WaitForLine("onVRMLoaded(1, \"success\")", 60).empty())
      << listener.child.output().substr(0, 4000);
  const ChildResult r = listener.Stop(SIGTERM);
  EXPECT_EQ(r.exitCode, 1) << "lines were refused";
  EXPECT_NE(r.output.find("summary: "), std::string::npos);
  const size_t live = r.output.find("live: ");
  ASSERT_NE(live, std::string::npos) << r.output.substr(r.output.size() - 2000);
  const std::string summary = r.output.substr(live, r.output.find('\n', live) - live);
  EXPECT_NE(summary.find(", 5 refused,"), std::string::npos) << summary;
  EXPECT_NE(r.output.find(" failed (5 of them lines refused)"), std::string::npos)
      << r.output.substr(0, 2000);
  EXPECT_NE(summary.find(" 0 commands dropped"), std::string::npos) << summary;
  const std::optional<LiveFigures> f = ReadLiveLine(summary);
  ASSERT_TRUE(f) << summary;
  EXPECT_EQ(f->delivered + f->refused + f->stale + f->dropped, f->taken) << summary;
  // How much of the flood goes stale depends on the load: a busy machine's
  // system drops most datagrams unread, and the loop keeps up with the
  // rest (the listener's own test fills the queue to see them go stale);
  // the figures add up whatever it is.
#ifndef VELTO_TEST_EMULATED
  // The emulator does not pass on the system's count of datagrams dropped.
  EXPECT_GT(f->lost, 0u) << "the system drops what comes faster than it is read, and says so: "
                         << summary;
#endif
  if (!velto_test::kSanitized) {
    // The queues (64 MiB each, the listener's and the runtime's), a
    // connection's line (16 MiB) and the reader's buffers for the longest
    // line; the flood held whole would be 1.5 GB.
    EXPECT_LT(r.maxRssKiB, 300 * 1024) << "peak resident memory";
  }
}

// A flood over UDP (landmark messages, commands, malformed lines) and two
// TCP connections, stopped by a signal while it pours in: every line the
// listener took is delivered or counted, so the live: line's figures add up
// exactly; the last frame delivers what was still waiting, and the
// recording holds exactly the lines delivered, each TCP sender's in its
// order with none missing between them.
class LiveStop : public ::testing::TestWithParam<int> {};

TEST_P(LiveStop, EveryLineTakenIsDeliveredOrCountedAndTheRecordingHoldsTheDelivered) {
  const std::string record = Temp("stop_" + std::to_string(GetParam()) + ".jsonl");
  Listener listener({"--record", record, "-q"});
  std::string pose;
  std::istringstream sample(velto_test::SampleSessionText(1));
  for (std::string line; std::getline(sample, line);) {
    if (line.find("ReceivePoseLandmark") != std::string::npos) pose = line;
  }
  ASSERT_FALSE(pose.empty());

  std::atomic<bool> over{false};
  std::vector<std::thread> senders;
  senders.emplace_back([&] {
    Socket udp(listener.address, false);
    for (int i = 0; i < 2000000 && !over; ++i) {
      const std::string line =
          i % 50 == 0  ? std::string("not json")
          : i % 3 == 0 ? velto::testing::SessionLine(0, "ResetCameraPosition", std::to_string(i))
                       : pose;
      // Refused once nothing listens there any more.
      if (!udp.Send(line)) break;
    }
  });
  for (int c = 0; c < 2; ++c) {
    senders.emplace_back([&, c] {
      Socket tcp(listener.address, true);
      for (int i = 0; i < 2000000 && !over;) {
        std::string lines;
        for (int k = 0; k < 200; ++k, ++i) {
          std::string arg = "c";
          arg.append(std::to_string(c)).append("-").append(std::to_string(i));
          lines.append(velto::testing::SessionLine(0, "ResetCameraPosition", arg)).append("\n");
        }
        if (!tcp.Send(lines)) break;  // closed by the stop
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const ChildResult r = listener.Stop(GetParam());
  over = true;
  for (std::thread& t : senders) t.join();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << "lines were refused";

  const std::optional<LiveFigures> f = ReadLiveLine(r.output);
  ASSERT_TRUE(f) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  EXPECT_EQ(f->udp + f->tcp, f->taken);
  EXPECT_EQ(f->delivered + f->refused + f->stale + f->dropped + f->left, f->taken);
  EXPECT_EQ(f->left, 0u) << "the last frame delivers what waits";
  EXPECT_GT(f->refused, 0u);
  EXPECT_GT(f->tcp, 0u);
  EXPECT_NE(r.output.find("failed (" + std::to_string(f->refused) + " of them lines refused)"),
            std::string::npos)
      << "the summary's failures hold the refused lines";
  // All commands here: each one delivered reached the module, the last
  // frames' too (a frame hands it no more than its queue takes).
  unsigned long commands = 0;
  ASSERT_EQ(std::sscanf(r.output.c_str() + r.output.find("summary: "),
                        "summary: %lu commands delivered", &commands),
            1);
  EXPECT_EQ(commands, f->delivered);

  std::vector<SessionEntry> recorded = ReadSession(ReadFile(record));
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.back().kind, SessionEntry::Kind::End);
  recorded.pop_back();
  EXPECT_EQ(recorded.size(), f->delivered);
  int next[2] = {0, 0};
  for (const SessionEntry& e : recorded) {
    if (e.arg.size() < 2 || e.arg[0] != 'c') continue;
    const int c = e.arg[1] - '0';
    ASSERT_EQ(e.arg, "c" + std::to_string(c) + "-" + std::to_string(next[c])) << "lost between";
    ++next[c];
  }
  EXPECT_EQ(static_cast<unsigned long>(next[0] + next[1]), f->tcp) << "every TCP line taken";
}

INSTANTIATE_TEST_SUITE_P(Signals, LiveStop, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "Int" : "Term"; });

// A connection that holds a slot without a whole line is closed after
// --idle-timeout, told and counted; a timeout that is no number of
// seconds is a usage error.
TEST(LiveIdle, SilentConnectionsAreClosedAfterTheTimeoutTheOptionSets) {
  for (const char* bad : {"nan", "inf", "-1", "1e999", "soon", ""}) {
    const ChildResult r = Velto({"replay", "--listen", "127.0.0.1:0", "--idle-timeout", bad});
    EXPECT_EQ(r.exitCode, 2) << bad << ": " << r.output;
    EXPECT_EQ(r.output.find("listening: "), std::string::npos) << bad;
  }
  Listener listener({"--idle-timeout", "0.25"});
  Socket silent(listener.address, true);
  EXPECT_FALSE(listener.child.WaitForLine("no whole line in 0.25 s (the idle timeout)").empty())
      << listener.child.output();
  const ChildResult r = listener.Stop();
  EXPECT_EQ(r.exitCode, 1) << "a connection was turned away: " << r.output;
  EXPECT_NE(r.output.find(" 1 tcp connections (1 closed idle)"), std::string::npos) << r.output;
}

TEST(LiveSend, RefusesWhatItCannotSend) {
  const std::string session = Temp("send.jsonl");
  const std::string tooLong = velto::testing::SessionLine(0, "A", std::string(70000, 'x'));
  WriteFile(session, tooLong + "\n" + velto::testing::SessionLine(0.01, "B", "") + "\n");
  const std::string malformed = Temp("send_bad.jsonl");
  WriteFile(malformed, "{\"t\": 0, \"command\": \"A\"}\n{\"t\": 0}\n");
  Listener listener({"-q"});

  ChildResult r = Velto({"send", session, "--to", listener.address});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(
      r.output.find("line 1: " + std::to_string(tooLong.size()) + " bytes do not fit a datagram"),
      std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("sent: 1 lines over udp"), std::string::npos) << r.output;
  r = Velto({"send", session, "--to", listener.address, "--tcp"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  r = Velto({"send", malformed, "--to", listener.address});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("line 2: missing \"command\""), std::string::npos) << r.output;
  r = Velto({"send", session, "--to", listener.address, "--loop", "--speed", "0"});
  EXPECT_NE(r.exitCode, 0) << r.output;
  const ChildResult stopped = listener.Stop();
  // What arrived: A and B over TCP, B over UDP; the A and B command lines fail (no such
  // command), which the summary counts.
  EXPECT_NE(stopped.output.find("live: 4 lines taken (2 over udp, 2 over tcp): 4 delivered"),
            std::string::npos)
      << stopped.output;

  // Nobody listening on TCP there any more.
  r = Velto({"send", session, "--to", listener.address, "--tcp"});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("cannot reach tcp " + listener.address), std::string::npos) << r.output;
}

}  // namespace
}  // namespace velto::cli
