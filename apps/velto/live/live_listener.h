// Host-command lines live over the network, in the session format: over UDP
// one line per datagram (a datagram may hold several), over TCP lines ended
// by '\n', from several connections at once. "t" is not read: the loop stamps
// each entry with the frame that delivers it.
//
// A thread of its own receives: each connection cuts its bytes into lines
// (LineSplitter, so a line over the cap is refused as soon as it passes it,
// never read whole), one parser reads them (SessionParser: the refusals of a
// bad session line), and whole entries go into a bounded queue (the intake
// queue's policy), so lines from two connections interleave by line, never
// inside one. When the queue is full, the oldest landmark messages go stale
// and make room; another command is never dropped in silence: a TCP
// connection waits (the sender is held back) until the loop has taken the
// queue, a UDP datagram, which cannot wait, is dropped, counted and logged.
// Datagrams that come faster than the thread reads them, past what the
// system keeps for it, are dropped by the system: counted and logged too.
// What a frame takes holds only the newest landmark message of each command
// (the policy's coalescing): the older ones are stale as well, so a flood
// costs the loop no more than one message a command each frame.
//
// Memory stays bounded whatever arrives: the queue by its caps, each
// connection by one line and one read buffer, the connections by their
// number, the log lines by their bursts being collapsed and by a cap on
// those waiting. A connection that holds its slot without sending a whole
// line for the idle timeout is closed, so that silent ones cannot lock the
// others out.
//
// Every line taken (cut from a datagram or a connection, blank ones and
// comments aside) ends up counted once: refused, stale, dropped, or handed
// to the loop by Take; at a stop, the lines a connection had read but not
// queued are taken too, so nothing received is lost uncounted.
//
// The listener writes nothing to the log itself: its lines wait for the
// loop's thread (Take), which logs them, so that what the log's sink does
// (time stamps, counts) stays on that thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live_intake.h"
#include "net_address.h"
#include "platform/base/log.h"
#include "session.h"

namespace velto::cli {

struct ListenOptions {
  std::string address;  // HOST:PORT, see net_address.h; the same port for both
  bool udp = true, tcp = true;
  // The longest line: a session file's limit less room for what a recording
  // adds (its time, its spacing), so that every line taken can be recorded
  // and read back within the file limit.
  size_t maxLineBytes = SessionLimits{}.maxLineBytes - 256;
  // The queue between the listener and the loop: the runtime's own caps, so
  // that what the loop takes from it the runtime never refuses.
  size_t queueCapacity = 1024;
  size_t maxQueuedBytes = size_t{64} << 20;
  // TCP connections open at once; one more is closed at once, with a line
  // in the log.
  size_t maxConnections = 8;
  // Seconds a TCP connection may hold its slot without a whole line (a
  // blank one will do) before it is closed; the time it waits for room in
  // the queue does not count. 0: never.
  double idleTimeoutSeconds = 30;
  // Log lines waiting for the loop; more are counted and told as a number.
  size_t maxWaitingLogLines = 256;
};

struct ListenStats {
  // Lines taken, blank ones and comments aside: each is refused, stale,
  // dropped or handed over by Take.
  uint64_t udpLines = 0, tcpLines = 0;
  uint64_t refused = 0;  // malformed lines
  // Landmark messages dropped to make room, as they came, or passed over
  // for a newer one of the same command in the frame that took them.
  uint64_t stale = 0;
  // Other commands dropped: UDP, with the queue full.
  uint64_t dropped = 0;
  // Datagrams the system dropped before they were read (its receive buffer
  // full): what they held is unknown.
  uint64_t lost = 0;
  uint64_t connections = 0, connectionsRefused = 0;
  // Connections closed for holding a slot past the idle timeout.
  uint64_t connectionsIdle = 0;
};

// Where a live loop's lines come from: this listener, or the camera page's
// server. Every call is made from the loop's thread.
class LiveSource {
 public:
  virtual ~LiveSource() = default;
  // The entries that arrived since the last call, in order, and the
  // source's log lines.
  virtual void Take(std::vector<SessionEntry>& entries, std::vector<LogLine>& log) = 0;
  // Stops receiving; what was received stays for the next Takes.
  virtual void Stop() = 0;
  // Stopped with entries still to take.
  virtual bool Pending() const = 0;
};

class LiveListener : public LiveSource {
 public:
  // Binds the sockets; throws velto::Error when the address is bad or taken.
  explicit LiveListener(ListenOptions options);
  ~LiveListener() override;
  LiveListener(const LiveListener&) = delete;
  LiveListener& operator=(const LiveListener&) = delete;

  // The bound addresses (the port the system chose for port 0); what was
  // not asked for is left empty.
  const std::string& udpAddress() const { return udpText_; }
  const std::string& tcpAddress() const { return tcpText_; }
  bool loopback() const { return loopback_; }

  // Starts receiving, on a thread of its own.
  void Start();
  // Stops receiving and closes every connection, once the whole lines each
  // had read (one waiting for room among them) are taken: those and what is
  // queued stay for the next Takes. Called from the loop's thread.
  void Stop() override;

  // The entries that arrived since the last call, in order, and the
  // listener's log lines: at most what the queue holds at once, so that the
  // runtime refuses none. Called from the loop's thread.
  void Take(std::vector<SessionEntry>& entries, std::vector<LogLine>& log) override;
  bool Pending() const override;
  ListenStats stats() const;

 private:
  using Item = LiveIntake::Item;
  struct Connection;

  void Run();
  void ReceiveDatagrams();
  void Accept();
  void ReadConnection(Connection& c);
  // Lines the connection's splitter holds, until it holds no more or one
  // waits for room.
  void TakeLines(Connection& c);
  void CloseIdle(double now);
  void Wake();

  ListenOptions options_;
  int udp_ = -1, tcp_ = -1, wake_ = -1;
  std::string udpText_, tcpText_;
  bool loopback_ = true;

  LiveIntake intake_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  // The receiving thread's own.
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<char> datagram_;
  uint32_t overflows_ = 0;  // the system's count of datagrams dropped

  mutable std::mutex mutex_;  // guards what follows
  ListenStats stats_;         // what the intake does not count
};

}  // namespace velto::cli
