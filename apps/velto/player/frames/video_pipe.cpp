#include "video_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/error.h"

extern char** environ;

namespace velto::cli {

namespace fs = std::filesystem;

namespace {

// Blocks SIGPIPE in the calling thread while it writes to the pipe, and takes
// the one its own write raised, so a reader that went away shows as EPIPE and
// never ends the process.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    wasPending_ = Pending();
  }
  ~SigpipeBlocked() {
    if (!wasPending_ && Pending()) {
      const timespec zero{};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  static bool Pending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
  }
  sigset_t pipe_{};
  sigset_t old_{};
  bool wasPending_ = false;
};

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string Seconds(double s) {
  std::ostringstream out;
  out << s;
  return out.str();
}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return "killed by signal " + std::to_string(sig) + ", " + strsignal(sig);
  }
  return "status " + std::to_string(status);
}

}  // namespace

// What ffmpeg says on its standard error: read as it comes, so a chatty
// ffmpeg never blocks, keeping only the last few lines for the message.
struct VideoPipe::ErrorLines {
  static constexpr size_t kKeep = 2048;
  int fd = -1;
  std::thread reader;
  std::mutex mutex;
  std::condition_variable endedChanged;
  std::string tail;
  uint64_t bytes = 0;
  bool ended = false;
  std::atomic<bool> stop{false};

  explicit ErrorLines(int readFd) : fd(readFd) {
    reader = std::thread([this] { Read(); });
  }
  void Read() {
    char buf[512];
    while (!stop.load()) {
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, 100);
      if (r == 0 || (r < 0 && errno == EINTR)) continue;
      if (r < 0) break;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex);
      tail.append(buf, static_cast<size_t>(n));
      if (tail.size() > kKeep) tail.erase(0, tail.size() - kKeep);
      bytes += static_cast<uint64_t>(n);
    }
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    endedChanged.notify_all();
  }
  // Bytes said so far: saying something is progress too.
  uint64_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes;
  }
  // Once ffmpeg's group is gone its end of the pipe is closed, unless a
  // helper of its own left the group holding it: that gets a moment, not
  // forever.
  std::string Join() {
    if (reader.joinable()) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        endedChanged.wait_for(lock, std::chrono::seconds(1), [this] { return ended; });
      }
      stop = true;
      reader.join();
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::lock_guard<std::mutex> lock(mutex);
    return Trimmed(tail);
  }
  ~ErrorLines() { Join(); }
};

bool IsWebm(const std::string& path) { return path.ends_with(".webm"); }

VideoPipe::VideoPipe(const VideoOptions& options) : options_(options) {
  if (options.width < 1 || options.height < 1) throw Error("the video needs a frame size");
  if (!(options.fps > 0)) throw Error("the video needs a positive frame rate");
  if (options.path.empty()) throw Error("the video needs a file name");
  if (!(options.stallSeconds > 0) || !std::isfinite(options.stallSeconds)) {
    throw Error("the video program's stall time must be a positive number of seconds");
  }
  const bool webm = IsWebm(options.path);
  if (options.alpha && !webm) {
    throw Error("an MP4 video cannot keep alpha: name a .webm video, or a folder for PNG frames");
  }
  partial_ = options.path + ".partial";
  std::error_code ec;
  fs::remove(partial_, ec);

  std::ostringstream fps;
  fps << options.fps;
  const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
  // -xerror: without it, an ffmpeg that cannot write the end of the file (a
  // full disk) says so and still exits with status 0.
  std::vector<std::string> args = {options.program, "-nostdin", "-hide_banner", "-xerror"};
  args.insert(args.end(), {"-loglevel", "error", "-y"});
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "-video_size", size});
  args.insert(args.end(), {"-framerate", fps.str(), "-i", "pipe:0"});
  if (webm) {
    // VP9 takes odd sides as they are. Its realtime settings: its good ones
    // take several times as long as the renderer.
    args.insert(args.end(),
                {"-c:v", "libvpx-vp9", "-pix_fmt", options.alpha ? "yuva420p" : "yuv420p"});
    args.insert(args.end(), {"-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1"});
    args.insert(args.end(), {"-b:v", "0", "-crf", "30", "-f", "webm", partial_});
  } else {
    // yuv420p halves both sides of the colour planes, so H.264 wants even sides.
    if (options.width % 2 != 0 || options.height % 2 != 0) {
      args.insert(args.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2"});
    }
    // The default H.264 encoder at its veryfast preset: half the encoding time
    // of the default preset, which on few cores would hold the renderer back.
    args.insert(args.end(), {"-preset", "veryfast", "-pix_fmt", "yuv420p", "-f", "mp4", partial_});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw Error(std::string("cannot make a pipe: ") + strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    throw Error(std::string("cannot make a pipe: ") + strerror(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child starts with no signal blocked and SIGPIPE at its default,
  // whatever the thread that starts it had.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipeSignal;
  sigemptyset(&none);
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipeSignal);
  // Its own process group, so that stopping it stops whatever it started
  // too (a helper left holding the pipe would keep a write waiting), and so
  // that a Ctrl-C at the terminal reaches velto alone, which then stops it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const int rc =
      posix_spawnp(&pid_, options.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(err[0]);
    pid_ = -1;
    std::string message = "cannot start '" + options.program + "' to make the video " +
                          options.path + ": " + strerror(rc);
    if (options.program == "ffmpeg") message += " (the Debian package ffmpeg gives it)";
    throw Error(message);
  }
  // Writes that would wait return at once instead, so that every wait is
  // one this side bounds (ffmpeg's end of the pipe stays as it was).
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  input_ = in[1];
  errors_ = std::make_unique<ErrorLines>(err[0]);
}

VideoPipe::~VideoPipe() {
  if (!finished_) Abandon();
}

void VideoPipe::WriteFrame(const uint8_t* rgba, size_t size) {
  const size_t expected = static_cast<size_t>(options_.width) * options_.height * 4;
  if (size != expected) {
    throw Error("a video frame of " + std::to_string(size) + " bytes, not " +
                std::to_string(expected));
  }
  if (input_ < 0) throw Error("the video " + options_.path + " is no longer open");
  SigpipeBlocked guard;
  size_t done = 0;
  Clock::time_point progress = Clock::now();
  while (done < size) {
    const ssize_t n = ::write(input_, rgba + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      progress = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitWritable(progress);
      continue;
    }
    const int e = n < 0 ? errno : EPIPE;
    const std::string why = e == EPIPE ? std::string("it stopped reading") : strerror(e);
    Fail(options_.program + " ended before the video " + options_.path + " was complete (" + why +
         " after " + std::to_string(frames_) + " frames; " + EndedMessage());
  }
  ++frames_;
}

void VideoPipe::WaitWritable(Clock::time_point progress) {
  const auto stall = std::chrono::duration<double>(options_.stallSeconds);
  for (;;) {
    pollfd p{input_, POLLOUT, 0};
    // Short turns, to see a stop, an end or a stall while it waits.
    if (::poll(&p, 1, 50) > 0) return;  // writable, or a reader gone that the write tells
    ThrowIfStopped();
    if (Exited()) {
      // Yet the pipe is full and open: something it started holds it.
      Fail(options_.program + " ended before the video " + options_.path + " was complete (after " +
           std::to_string(frames_) + " frames; " + EndedMessage());
    }
    if (Clock::now() - progress >= stall) {
      Fail(options_.program + " took no frame data for " + Seconds(options_.stallSeconds) +
           " s after " + std::to_string(frames_) + " frames of the video " + options_.path +
           ": stopped it as stuck");
    }
  }
}

void VideoPipe::Finish() {
  if (finished_) return;
  if (pid_ < 0) throw Error("the video " + options_.path + " failed earlier");
  // ffmpeg ends when its input does, once the last frames are encoded: it is
  // given as long as that takes while it writes the video or says something.
  ::close(input_);
  input_ = -1;
  const auto stall = std::chrono::duration<double>(options_.stallSeconds);
  auto partialSize = [this] {
    std::error_code ec;
    const uintmax_t n = fs::file_size(partial_, ec);
    return ec ? uintmax_t{0} : n;
  };
  uintmax_t size = partialSize();
  uint64_t told = errors_->Bytes();
  Clock::time_point progress = Clock::now();
  while (!Exited()) {
    ThrowIfStopped();
    const uintmax_t nowSize = partialSize();
    const uint64_t nowTold = errors_->Bytes();
    if (nowSize != size || nowTold != told) {
      size = nowSize;
      told = nowTold;
      progress = Clock::now();
    } else if (Clock::now() - progress >= stall) {
      Fail(options_.program + " had every frame of the video " + options_.path +
           " but wrote nothing more for " + Seconds(options_.stallSeconds) +
           " s: stopped it as stuck");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What it started and left behind goes with it.
  KillGroup();
  const int status = Reap();
  const std::string said = errors_->Join();
  std::error_code ec;
  const bool exitedWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!exitedWell) {
    Fail(options_.program + " could not make the video " + options_.path + " (" + Describe(status) +
         (said.empty() ? ")" : "): " + said));
  }
  if (fs::file_size(partial_, ec) == 0 || ec) {
    Fail(options_.program + " exited well but made no video " + options_.path);
  }
  fs::rename(partial_, options_.path, ec);
  if (ec) Fail("cannot name the video " + options_.path + ": " + ec.message());
  finished_ = true;
}

void VideoPipe::ThrowIfStopped() {
  if (interrupted_.load()) Fail("the video " + options_.path + " was stopped");
  if (options_.stopRequested && options_.stopRequested()) {
    Fail("stopped before the video " + options_.path + " was complete");
  }
}

bool VideoPipe::Exited() const {
  if (pid_ <= 0) return true;
  // Not reaped, so its id (and its group's) stays its own meanwhile.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;
  }
  return info.si_pid != 0;
}

void VideoPipe::KillGroup() {
  std::lock_guard<std::mutex> lock(pidMutex_);
  if (pid_ > 0) kill(-pid_, SIGKILL);
}

int VideoPipe::Reap() {
  std::lock_guard<std::mutex> lock(pidMutex_);
  int status = 0;
  if (pid_ > 0) {
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  return status;
}

std::string VideoPipe::EndedMessage() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  if (pid_ < 0) return "it had ended)";
  // It stopped reading, so it is ending: give it a moment to say why.
  const auto deadline =
      Clock::now() + std::chrono::duration<double>(std::min(5.0, options_.stallSeconds));
  while (!Exited() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  KillGroup();
  const int status = Reap();
  const std::string said = errors_->Join();
  return Describe(status) + (said.empty() ? ")" : "): " + said);
}

void VideoPipe::Interrupt() {
  interrupted_ = true;
  // Not yet reaped, so the id is still this child's.
  KillGroup();
}

void VideoPipe::Fail(const std::string& what) {
  Abandon();
  throw Error(what);
}

std::string VideoPipe::Abandon() {
  if (finished_) return "";
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  KillGroup();
  Reap();
  if (errors_) errors_->Join();
  std::error_code ec;
  if (fs::remove(partial_, ec)) removed_ = partial_;
  return removed_;
}

}  // namespace velto::cli
