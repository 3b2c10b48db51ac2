#include "live_listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/base/error.h"

namespace velto::cli {

namespace {

constexpr size_t kReadPiece = size_t{64} << 10;
// The largest UDP payload there is (65535 less the headers), with room.
constexpr size_t kDatagramBytes = size_t{64} << 10;
// Datagrams taken in one go before the connections get their turn.
constexpr int kDatagramsPerTurn = 256;
// Room the kernel keeps for datagrams while the thread is busy: enough for a
// few frames of a tracker's landmark messages (the system may grant less).
constexpr int kReceiveBufferBytes = 4 << 20;
// The ways in, as the intake counts them.
constexpr size_t kUdp = 0, kTcp = 1;

[[noreturn]] void Fail(const std::string& what) { throw Error(what + ": " + std::strerror(errno)); }

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int OpenSocket(const NetAddress& address, int type) {
  const int fd = socket(address.family(), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("cannot open a socket");
  if (type == SOCK_STREAM) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  } else {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    // Each datagram read then tells how many the system dropped before it.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  }
  return fd;
}

void SetPort(NetAddress& a, int port) {
  if (a.family() == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(static_cast<uint16_t>(port));
  } else if (a.family() == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(static_cast<uint16_t>(port));
  }
}

LiveIntakeOptions Intake(const ListenOptions& o) {
  return LiveIntakeOptions{o.queueCapacity, o.maxQueuedBytes, o.maxWaitingLogLines, "the listener"};
}

SessionReadOptions Reading(const ListenOptions& o) {
  SessionReadOptions read;
  read.timeFromArrival = true;
  read.limits.maxLineBytes = o.maxLineBytes;
  // A sender's relative paths are the working folder's; made absolute, its
  // lines replay from anywhere once recorded.
  std::error_code noFolder;
  read.fileFolder = std::filesystem::current_path(noFolder).string();
  return read;
}

}  // namespace

struct LiveListener::Connection {
  int fd = -1;
  std::string peer;  // "tcp 127.0.0.1:41234"
  LineSplitter splitter;
  std::vector<char> buffer;
  std::unique_ptr<Item> held;  // a line waiting for room in the queue
  bool ended = false;          // the peer closed; the splitter is finished
  uint64_t lines = 0;
  double lastLine;  // when it connected or last gave a whole line

  Connection(int f, std::string p, size_t maxLine, double now)
      : fd(f), peer(std::move(p)), splitter(maxLine), buffer(kReadPiece), lastLine(now) {}
  ~Connection() { CloseFd(fd); }
};

LiveListener::LiveListener(ListenOptions options)
    : options_(std::move(options)), intake_(Intake(options_), Reading(options_)) {
  if (!options_.udp && !options_.tcp) throw Error("listening needs UDP or TCP, or both");
  if (options_.maxLineBytes < 1 || options_.maxConnections < 1) {
    throw Error("the line limit and the number of connections must be at least 1");
  }
  if (!std::isfinite(options_.idleTimeoutSeconds) || options_.idleTimeoutSeconds < 0) {
    throw Error("the idle timeout must be a number of seconds, 0 or more");
  }
  const NetAddress address = ParseNetAddress(options_.address);
  loopback_ = address.IsLoopback();
  // Both on the same port; for port 0 the system picks TCP's, which UDP may
  // have in use elsewhere: then another pick.
  for (int attempt = 0;; ++attempt) {
    NetAddress a = address;
    if (options_.tcp) {
      tcp_ = OpenSocket(a, SOCK_STREAM);
      if (bind(tcp_, a.get(), a.length) != 0) Fail("cannot listen on tcp " + a.Text());
      if (listen(tcp_, 16) != 0) Fail("cannot listen on tcp " + a.Text());
      SetPort(a, LocalAddress(tcp_).port());
    }
    if (!options_.udp) break;
    udp_ = OpenSocket(a, SOCK_DGRAM);
    if (bind(udp_, a.get(), a.length) == 0) break;
    const int error = errno;
    CloseFd(udp_);
    CloseFd(tcp_);
    if (!(error == EADDRINUSE && address.port() == 0 && options_.tcp && attempt < 20)) {
      errno = error;
      Fail("cannot listen on udp " + a.Text());
    }
  }
  if (udp_ >= 0) udpText_ = LocalAddress(udp_).Text();
  if (tcp_ >= 0) tcpText_ = LocalAddress(tcp_).Text();
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) Fail("cannot make an eventfd");
  datagram_.resize(kDatagramBytes);
}

LiveListener::~LiveListener() {
  Stop();
  CloseFd(udp_);
  CloseFd(tcp_);
  CloseFd(wake_);
}

void LiveListener::Start() {
  if (thread_.joinable()) return;
  // The stop signals are the loop's to take, never this thread's.
  sigset_t stops, previous;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void LiveListener::Stop() {
  stopping_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  if (intake_.stopped()) return;
  // The thread is gone: what it had read is the loop's to take now.
  for (const auto& c : connections_) intake_.Keep(c->held, c->splitter, c->peer, kTcp);
  connections_.clear();
  intake_.Stopped();
}

void LiveListener::Wake() {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

void LiveListener::Take(std::vector<SessionEntry>& entries, std::vector<LogLine>& log) {
  if (intake_.Take(entries, log)) Wake();
}

bool LiveListener::Pending() const { return intake_.Pending(); }

ListenStats LiveListener::stats() const {
  const LiveIntakeStats in = intake_.stats();
  std::lock_guard lock(mutex_);
  ListenStats s = stats_;
  s.udpLines = in.lines[kUdp];
  s.tcpLines = in.lines[kTcp];
  s.refused = in.refused;
  s.stale = in.stale;
  s.dropped = in.dropped;
  return s;
}

// ---- the receiving thread ---------------------------------------------------

void LiveListener::ReceiveDatagrams() {
  for (int i = 0; i < kDatagramsPerTurn; ++i) {
    NetAddress from;
    iovec data{datagram_.data(), datagram_.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
    msghdr message{};
    message.msg_name = &from.storage;
    message.msg_namelen = sizeof from.storage;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(udp_, &message, 0);
    if (n < 0) return;  // EAGAIN: none left (and nothing to do about errors)
    from.length = message.msg_namelen;
    const std::string peer = "udp " + from.Text();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
      uint32_t overflows;
      std::memcpy(&overflows, CMSG_DATA(c), sizeof overflows);
      // The system's count of datagrams it had no room for: lost unread.
      if (overflows != overflows_) {
        const uint32_t lost = overflows - overflows_;
        overflows_ = overflows;
        {
          std::lock_guard lock(mutex_);
          stats_.lost += lost;
        }
        intake_.errors().Report("lost",
                                "udp: " + std::to_string(lost) +
                                    " datagrams lost unread: they came faster than "
                                    "they could be read",
                                SteadySeconds());
      }
    }
    // Each datagram is lines of its own, counted from 1, a byte-order mark
    // allowed at its start.
    LineSplitter splitter(options_.maxLineBytes);
    splitter.Push({datagram_.data(), static_cast<size_t>(n)});
    splitter.Finish();
    LineSplitter::Line line;
    while (splitter.Next(line)) {
      if (std::unique_ptr<Item> item = intake_.Parse(line, peer, kUdp)) {
        intake_.Push(item, peer, false);
      }
    }
  }
}

void LiveListener::Accept() {
  for (;;) {
    const int fd = accept4(tcp_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string peer = "tcp ?";
    try {
      peer = "tcp " + PeerAddress(fd).Text();
    } catch (const Error&) {
    }
    if (connections_.size() >= options_.maxConnections) {
      close(fd);
      {
        std::lock_guard lock(mutex_);
        ++stats_.connectionsRefused;
      }
      intake_.errors().Report("too many connections",
                              peer + ": connection refused: " +
                                  std::to_string(options_.maxConnections) + " are open already",
                              SteadySeconds());
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      ++stats_.connections;
    }
    intake_.infos().Report("connected", peer + ": connected", SteadySeconds());
    connections_.push_back(
        std::make_unique<Connection>(fd, std::move(peer), options_.maxLineBytes, SteadySeconds()));
  }
}

void LiveListener::TakeLines(Connection& c) {
  if (c.held) {
    if (!intake_.Retry(c.held, c.peer)) return;
    ++c.lines;
    // Waiting for room was velto's doing, not the sender's idling.
    c.lastLine = SteadySeconds();
  }
  LineSplitter::Line line;
  bool any = false;
  while (c.splitter.Next(line)) {
    any = true;
    c.held = intake_.Parse(line, c.peer, kTcp);
    if (c.held && !intake_.Push(c.held, c.peer, true)) break;
    ++c.lines;
  }
  if (any) c.lastLine = SteadySeconds();
}

void LiveListener::CloseIdle(double now) {
  const double timeout = options_.idleTimeoutSeconds;
  if (timeout <= 0) return;
  for (const auto& c : connections_) {
    if (c->held || c->ended || now - c->lastLine < timeout) continue;
    // What it sent of a line is dropped with it: never a whole line.
    c->ended = true;
    {
      std::lock_guard lock(mutex_);
      ++stats_.connectionsIdle;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeout);
    intake_.errors().Report("idle",
                            c->peer + ": closed after " + std::to_string(c->lines) +
                                " lines: no whole line in " + seconds + " s (the idle timeout)",
                            now);
  }
}

void LiveListener::ReadConnection(Connection& c) {
  if (c.held || c.ended) return;
  const ssize_t n = read(c.fd, c.buffer.data(), c.buffer.size());
  if (n > 0) {
    c.splitter.Push({c.buffer.data(), static_cast<size_t>(n)});
    TakeLines(c);
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  const std::string why = n == 0 ? "closed" : std::string("lost: ") + std::strerror(errno);
  c.ended = true;
  c.splitter.Finish();
  TakeLines(c);
  intake_.infos().Report(n == 0 ? "closed" : "lost",
                         c.peer + ": " + why + " after " + std::to_string(c.lines) + " lines",
                         SteadySeconds());
}

void LiveListener::Run() {
  std::vector<pollfd> fds;
  while (!stopping_.load()) {
    fds.clear();
    fds.push_back({wake_, POLLIN, 0});
    if (udp_ >= 0) fds.push_back({udp_, POLLIN, 0});
    if (tcp_ >= 0) fds.push_back({tcp_, POLLIN, 0});
    const size_t first = fds.size();
    for (const auto& c : connections_) {
      // A connection that waits for room is not read: its sender waits too.
      // Left out of the poll, as a hang-up would wake it again and again.
      fds.push_back({c->held || c->ended ? -1 : c->fd, POLLIN, 0});
    }
    // Wakes now and then to end the bursts of log lines.
    const int ready = poll(fds.data(), fds.size(), 250);
    if (ready < 0 && errno != EINTR) break;
    if (stopping_.load()) break;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      (void)!read(wake_, &count, sizeof count);
      // Room again: the waiting connections first, in the order they came.
      for (const auto& c : connections_) {
        if (c->held) TakeLines(*c);
      }
    }
    size_t next = 1;
    if (udp_ >= 0 && (fds[next++].revents & POLLIN)) ReceiveDatagrams();
    if (tcp_ >= 0 && (fds[next++].revents & POLLIN)) Accept();
    for (size_t i = first, k = 0; i < fds.size(); ++i, ++k) {
      Connection& c = *connections_[k];
      if (fds[i].revents != 0) ReadConnection(c);
    }
    const double now = SteadySeconds();
    CloseIdle(now);
    std::erase_if(connections_, [](const auto& c) { return c->ended && !c->held; });
    intake_.Expire(now);
  }
  // Stop takes what the connections hold, on the loop's thread.
}

}  // namespace velto::cli
