// velto replay --listen and velto send end to end on loopback: sessions
// arrive over UDP and TCP, the recording replays to the live run's own motion
// dump, and bad input and floods leave the listener running within bounded
// memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apps/child_process.h"
#include "controller/intake_queue.h"
#include "apps/sample_files.h"
#include "net_address.h"
#include "platform/base/json.h"
#include "session.h"
#include "testing/landmark_generator.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"

namespace velto::cli {
namespace {

using velto_test::ChildResult;
using velto_test::ReadFile;
using velto_test::RunningChild;
using velto_test::WriteFile;

std::string Temp(const std::string& name) {
  return ::testing::TempDir() + "/live_" + std::to_string(getpid()) + "_" + name;
}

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

// The figure before `what` in the live summary line, or -1.
long long SummaryCount(const std::string& output, const std::string& what) {
  const size_t line = output.find("live: ");
  const size_t end = output.find(what, line);
  if (line == std::string::npos || end == std::string::npos) return -1;
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(output[start - 1]))) --start;
  return start == end ? -1 : std::stoll(output.substr(start, end - start));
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
  const long long delivered = SummaryCount(live.output, " lines delivered");
  const long long stale = SummaryCount(live.output, " landmark messages stale");
  EXPECT_EQ(delivered + stale, expected) << live.output;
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
  EXPECT_NE(summary.find(" 0 commands dropped"), std::string::npos) << summary;
#ifndef VELTO_TEST_EMULATED
  // An emulated program reads too little of the flood to go stale, and the
  // emulator does not pass on the system's count of datagrams it dropped.
  EXPECT_EQ(summary.find(" 0 landmark messages stale"), std::string::npos)
      << "the loop cannot solve that many: " << summary;
  EXPECT_EQ(summary.find(" 0 datagrams lost unread"), std::string::npos)
      << "the system drops what comes faster than it is read, and says so: " << summary;
#endif
  if (!velto_test::kSanitized) {
    // The queues (64 MiB each, the listener's and the runtime's), a
    // connection's line (16 MiB) and the reader's buffers for the longest
    // line; the flood held whole would be 1.5 GB.
    EXPECT_LT(r.maxRssKiB, 300 * 1024) << "peak resident memory";
  }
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
  EXPECT_NE(stopped.output.find("live: 4 lines delivered (2 over udp, 2 over tcp)"),
            std::string::npos)
      << stopped.output;

  // Nobody listening on TCP there any more.
  r = Velto({"send", session, "--to", listener.address, "--tcp"});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("cannot reach tcp " + listener.address), std::string::npos) << r.output;
}

}  // namespace
}  // namespace velto::cli
