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

#include "platform/base/burst_log.h"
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
constexpr double kBurstSeconds = 1.0;
constexpr size_t kBurstKinds = 8;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

// "line N: reason" -> "reason": lines alike whatever their number.
std::string_view Reason(std::string_view message) {
  if (message.rfind("line ", 0) == 0) {
    if (const size_t colon = message.find(": "); colon != std::string_view::npos) {
      return message.substr(colon + 2);
    }
  }
  return message;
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

struct LiveListener::Bursts {
  BurstLog errors, infos;
  Bursts(LiveListener& l)
      : errors(kBurstSeconds, kBurstKinds,
               [&l](const std::string& line) { l.Note(LogLevel::Error, line); }),
        infos(kBurstSeconds, kBurstKinds,
              [&l](const std::string& line) { l.Note(LogLevel::Info, line); }) {}
};

size_t LiveListener::Item::Bytes() const {
  return sizeof(Item) + entry.object.size() + entry.command.size() + entry.arg.size() +
         entry.touches.size() * sizeof(TouchPoint);
}

LiveListener::LiveListener(ListenOptions options)
    : options_(std::move(options)), queue_(options_.queueCapacity, options_.maxQueuedBytes) {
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

  SessionReadOptions read;
  read.timeFromArrival = true;
  read.limits.maxLineBytes = options_.maxLineBytes;
  // A sender's relative paths are the working folder's; made absolute, its
  // lines replay from anywhere once recorded.
  std::error_code noFolder;
  read.fileFolder = std::filesystem::current_path(noFolder).string();
  parser_ = std::make_unique<SessionParser>(read);
  datagram_.resize(kDatagramBytes);
  bursts_ = std::make_unique<Bursts>(*this);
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
  if (drained_) return;
  drained_ = true;
  // The thread is gone: what it had read is the loop's to take now, whole
  // lines only (a line cut off by the stop was never one).
  for (const auto& c : connections_) {
    if (c->held) rest_.push_back(std::move(*c->held));
    c->held.reset();
    LineSplitter::Line line;
    while (c->splitter.Next(line)) {
      if (std::unique_ptr<Item> item = Parse(line, c->peer, false)) {
        rest_.push_back(std::move(*item));
      }
    }
  }
  connections_.clear();
  bursts_->errors.Flush();
  bursts_->infos.Flush();
}

void LiveListener::Wake() {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

void LiveListener::Note(LogLevel level, std::string line) {
  std::lock_guard lock(mutex_);
  if (log_.size() >= options_.maxWaitingLogLines) {
    ++logLinesLost_;
    return;
  }
  log_.push_back(LogLine{level, std::move(line)});
}

void LiveListener::Take(std::vector<SessionEntry>& entries, std::vector<LogLine>& log) {
  queue_.TakeAll(taken_);
  size_t count = taken_.size(), bytes = 0;
  for (Item& item : taken_) {
    bytes += item.Bytes();
    entries.push_back(std::move(item.entry));
  }
  // What the connections held at the stop, within the queue's caps a Take.
  while (!rest_.empty() && count < options_.queueCapacity &&
         (count == 0 || bytes + rest_.front().Bytes() <= options_.maxQueuedBytes)) {
    ++count;
    bytes += rest_.front().Bytes();
    entries.push_back(std::move(rest_.front().entry));
    rest_.pop_front();
  }
  if (waiting_.load() > 0) Wake();
  std::lock_guard lock(mutex_);
  for (LogLine& line : log_) log.push_back(std::move(line));
  log_.clear();
  if (logLinesLost_ > 0) {
    log.push_back(LogLine{LogLevel::Error, std::to_string(logLinesLost_) +
                                               " more lines of the listener were not logged"});
    logLinesLost_ = 0;
  }
}

bool LiveListener::Pending() const { return drained_ && (!rest_.empty() || queue_.size() > 0); }

ListenStats LiveListener::stats() const {
  std::lock_guard lock(mutex_);
  ListenStats s = stats_;
  s.stale = queue_.dropped();
  return s;
}

// ---- the receiving thread ---------------------------------------------------

std::unique_ptr<LiveListener::Item> LiveListener::Parse(const LineSplitter::Line& line,
                                                        const std::string& peer, bool udp) {
  std::optional<SessionEntry> entry;
  try {
    entry = parser_->Parse(line);
  } catch (const SessionError& e) {
    {
      std::lock_guard lock(mutex_);
      ++(udp ? stats_.udpLines : stats_.tcpLines);
      ++stats_.refused;
    }
    bursts_->errors.Report(Reason(e.what()), peer + ": " + e.what(), Seconds());
    return nullptr;
  }
  if (!entry) return nullptr;  // blank or a comment
  {
    std::lock_guard lock(mutex_);
    ++(udp ? stats_.udpLines : stats_.tcpLines);
  }
  auto item = std::make_unique<Item>();
  item->entry = std::move(*entry);
  if (item->entry.kind == SessionEntry::Kind::Command) {
    item->landmark = SDKVelto::LandmarkKind(item->entry.object, item->entry.command);
  }
  return item;
}

bool LiveListener::Handle(const LineSplitter::Line& line, const std::string& peer, bool udp,
                          std::unique_ptr<Item>& held) {
  std::unique_ptr<Item> item = Parse(line, peer, udp);
  return !item || Push(std::move(item), peer, udp, held);
}

bool LiveListener::Push(std::unique_ptr<Item> item, const std::string& peer, bool udp,
                        std::unique_ptr<Item>& held) {
  const size_t number = item->entry.line;
  switch (queue_.Push(*item)) {
    case SDKVelto::IntakeQueue<Item>::Outcome::Queued:
      return true;
    case SDKVelto::IntakeQueue<Item>::Outcome::Closed: {
      std::lock_guard lock(mutex_);
      ++stats_.dropped;
      return true;
    }
    case SDKVelto::IntakeQueue<Item>::Outcome::Full:
      break;
  }
  // A landmark message has gone stale (the queue counted it).
  if (item->landmark != 0) return true;
  if (!udp) {
    held = std::move(item);
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    ++stats_.dropped;
  }
  const std::string what = item->entry.kind == SessionEntry::Kind::Command
                               ? "'" + item->entry.command + "'"
                               : "the screen or touch line";
  bursts_->errors.Report("queue full",
                         peer + ": line " + std::to_string(number) + ": " + what +
                             " dropped: the command queue is full (" +
                             std::to_string(options_.queueCapacity) + " commands or " +
                             std::to_string(options_.maxQueuedBytes >> 20) + " MiB wait already)",
                         Seconds());
  return true;
}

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
        bursts_->errors.Report("lost",
                               "udp: " + std::to_string(lost) +
                                   " datagrams lost unread: they came faster than "
                                   "they could be read",
                               Seconds());
      }
    }
    // Each datagram is lines of its own, counted from 1, a byte-order mark
    // allowed at its start.
    LineSplitter splitter(options_.maxLineBytes);
    splitter.Push({datagram_.data(), static_cast<size_t>(n)});
    splitter.Finish();
    LineSplitter::Line line;
    std::unique_ptr<Item> unused;
    while (splitter.Next(line)) Handle(line, peer, true, unused);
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
      bursts_->errors.Report("too many connections",
                             peer + ": connection refused: " +
                                 std::to_string(options_.maxConnections) + " are open already",
                             Seconds());
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      ++stats_.connections;
    }
    bursts_->infos.Report("connected", peer + ": connected", Seconds());
    connections_.push_back(
        std::make_unique<Connection>(fd, std::move(peer), options_.maxLineBytes, Seconds()));
  }
}

void LiveListener::TakeLines(Connection& c) {
  if (c.held) {
    std::unique_ptr<Item> item = std::move(c.held);
    if (!Push(std::move(item), c.peer, false, c.held)) return;
    --waiting_;
    ++c.lines;
    // Waiting for room was velto's doing, not the sender's idling.
    c.lastLine = Seconds();
  }
  LineSplitter::Line line;
  bool any = false;
  while (c.splitter.Next(line)) {
    any = true;
    if (!Handle(line, c.peer, false, c.held)) {
      ++waiting_;
      break;
    }
    ++c.lines;
  }
  if (any) c.lastLine = Seconds();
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
    bursts_->errors.Report("idle",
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
  bursts_->infos.Report(n == 0 ? "closed" : "lost",
                        c.peer + ": " + why + " after " + std::to_string(c.lines) + " lines",
                        Seconds());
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
    const double now = Seconds();
    CloseIdle(now);
    std::erase_if(connections_, [](const auto& c) { return c->ended && !c->held; });
    bursts_->errors.Expire(now);
    bursts_->infos.Expire(now);
  }
  // Stop takes what the connections hold, on the loop's thread.
}

}  // namespace velto::cli
