/*
 * Replays a session file over UDP or TCP, each line at the time it carries. SendSession keeps one
 * Socket for the whole run but reads the file through a fresh LineSplitter and SessionParser each
 * round. The parser checks a line and gives its time; the text sent is the line as it stands,
 * unless it names a file. Stop requests are looked at before each read and after each wait.
 */
#include "live_sender.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "net_address.h"
#include "platform/base/error.h"
#include "session.h"
#include "stop_signal.h"

namespace velto::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The largest UDP payload over IPv4.
constexpr size_t kMaxDatagram = 65507;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class Socket {
 public:
  Socket(const NetAddress& to, bool tcp) : tcp_(tcp), name_((tcp ? "tcp " : "udp ") + to.Text()) {
    fd_ = socket(to.family(), (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw Error(std::string("cannot open a socket: ") + std::strerror(errno));
    // Connecting a UDP socket fixes where send goes and lets a refusal come back as ECONNREFUSED.
    // On failure the descriptor is closed by hand, as the destructor does not run when the
    // constructor throws.
    if (connect(fd_, to.get(), to.length) != 0) {
      const int error = errno;
      close(fd_);
      throw Error("cannot reach " + name_ + ": " + std::strerror(error));
    }
  }
  ~Socket() { close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void SendLine(std::string_view text) {
    if (!tcp_) {
      // Nobody listening yet is no failure: a tracker goes on sending.
      if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) < 0 && errno != ECONNREFUSED) {
        Fail();
      }
      return;
    }
    line_.assign(text);
    line_ += '\n';
    std::string_view rest = line_;
    // TCP may take only part of the line: of 100 bytes, a send that returns 60 leaves 40 for the
    // next turn. MSG_NOSIGNAL makes a closed peer an error here and not a SIGPIPE.
    while (!rest.empty()) {
      const ssize_t n = send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail();
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  [[noreturn]] void Fail() const {
    throw Error("sending to " + name_ + " failed: " + std::strerror(errno));
  }

  int fd_ = -1;
  bool tcp_;
  std::string name_;
  std::string line_;
};

void WaitUntil(Clock::time_point when, const StopSignal* stop) {
  if (stop) {
    stop->WaitUntil(when);
  } else {
    std::this_thread::sleep_until(when);
  }
}

bool Stopped(const StopSignal* stop) { return stop && stop->requested(); }

}  // namespace

SendResult SendSession(const std::string& path, const SendOptions& options) {
  // Written as a negation so that NaN, which fails both comparisons, is refused too.
  if (!(options.speed > 0 && options.speed <= 1000)) {
    throw Error("the speed must be above 0 and at most 1000");
  }
  Socket socket(ParseNetAddress(options.to), options.tcp);
  SendResult result;
  const Clock::time_point start = Clock::now();
  double offset = 0;  // session time at which this round began
  std::vector<char> buffer(size_t{64} << 10);
  while (!Stopped(options.stop)) {
    FileByteSource bytes(path);
    if (options.loop && !bytes.regular()) throw Error("--loop needs a regular file to read again");
    ++result.rounds;
    SessionReadOptions read;
    // The session's relative paths are its folder's; the listener, which may
    // run elsewhere, gets them absolute.
    std::error_code noFolder;
    const std::string folder = SessionFolder(path);
    read.fileFolder = (folder.empty() ? std::filesystem::current_path(noFolder)
                                      : std::filesystem::absolute(folder, noFolder))
                          .string();
    LineSplitter splitter(read.limits.maxLineBytes);
    SessionParser parser(read);
    double last = 0;
    bool ended = false;
    while (!ended && !Stopped(options.stop)) {
      const size_t n = bytes.Read(buffer.data(), buffer.size());
      if (n == 0) {
        splitter.Finish();
      } else {
        splitter.Push({buffer.data(), n});
      }
      LineSplitter::Line line;
      while (!ended && splitter.Next(line)) {
        // A malformed line throws out of SendSession and ends the run, as nothing here catches it.
        const std::optional<SessionEntry> e = parser.Parse(line);
        if (!e) continue;
        // Set for an end line too, so that its time can stretch the round past the last line sent.
        last = e->t;
        // An end line is no line to send: it only says when the round ends.
        if (e->kind == SessionEntry::Kind::End) {
          ended = true;
          break;
        }
        // Reckoned from the one start and not from the line before, so that late sends do not add
        // up. With offset 10, t 2 and speed 2 the line is due 6 s after the start.
        const auto due =
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>((offset + e->t) / options.speed));
        WaitUntil(due, options.stop);
        if (Stopped(options.stop)) break;
        std::string_view text = line.text;
        // In a looped TCP run this line follows the last round's on the same stream, where a mark
        // would no longer be at the start.
        if (line.number == 1 && text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
          text.remove_prefix(kByteOrderMark.size());
        }
        // Declared outside the if because text may point into it until SendLine is done.
        std::string resolved;
        if (NamesFile(*e)) text = resolved = FormatSessionEntry(*e);
        if (!options.tcp && text.size() > kMaxDatagram) {
          ++result.skipped;
          if (options.warnings) {
            // One write, so that it reaches a shared terminal whole.
            *options.warnings << "velto send: warning: " + path + ": line " +
                                     std::to_string(line.number) + ": " +
                                     std::to_string(text.size()) +
                                     " bytes do not fit a datagram (at most " +
                                     std::to_string(kMaxDatagram) + "): not sent; --tcp sends it\n";
          }
          continue;
        }
        socket.SendLine(text);
        ++result.sent;
      }
      if (n == 0) ended = true;
    }
    // In session time, a round whose last t was 12 moves offset on by 12, and one whose last t was
    // 0 by 1/30, about 33 ms at speed 1.
    if (!options.loop) break;
    // The next round follows on; a session of one instant still takes a
    // frame, so that a loop never spins.
    offset += std::max(last, 1.0 / 30);
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

}  // namespace velto::cli
