#include "video_pipe.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
  std::string tail;

  explicit ErrorLines(int readFd) : fd(readFd) {
    reader = std::thread([this] {
      char buf[512];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex);
        tail.append(buf, static_cast<size_t>(n));
        if (tail.size() > kKeep) tail.erase(0, tail.size() - kKeep);
      }
    });
  }
  // Once ffmpeg has ended (its end of the pipe is closed).
  std::string Join() {
    if (reader.joinable()) reader.join();
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::lock_guard<std::mutex> lock(mutex);
    return Trimmed(tail);
  }
  ~ErrorLines() { Join(); }
};

VideoPipe::VideoPipe(const VideoOptions& options) : options_(options) {
  if (options.width < 1 || options.height < 1) throw Error("the video needs a frame size");
  if (!(options.fps > 0)) throw Error("the video needs a positive frame rate");
  if (options.path.empty()) throw Error("the video needs a file name");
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
  // yuv420p halves both sides of the colour planes, so H.264 wants even sides.
  if (options.width % 2 != 0 || options.height % 2 != 0) {
    args.insert(args.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2"});
  }
  // The default H.264 encoder at its veryfast preset: half the encoding time
  // of the default preset, which on few cores would hold the renderer back.
  args.insert(args.end(), {"-preset", "veryfast", "-pix_fmt", "yuv420p", "-f", "mp4", partial_});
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
  // too: a helper left holding the pipe would keep a write blocked.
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
  while (done < size) {
    const ssize_t n = ::write(input_, rgba + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      const std::string why = e == EPIPE ? std::string("it stopped reading") : strerror(e);
      Fail(options_.program + " ended before the video " + options_.path + " was complete (" + why +
           " after " + std::to_string(frames_) + " frames; " + EndedMessage());
    }
    done += static_cast<size_t>(n);
  }
  ++frames_;
}

void VideoPipe::Finish() {
  if (finished_) return;
  if (pid_ < 0) throw Error("the video " + options_.path + " failed earlier");
  // ffmpeg ends when its input does, so this waits for the last frames to be
  // encoded, however long that takes.
  ::close(input_);
  input_ = -1;
  int status = 0;
  {
    std::lock_guard<std::mutex> lock(pidMutex_);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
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

std::string VideoPipe::EndedMessage() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  if (pid_ < 0) return "it had ended)";
  // It stopped reading, so it is ending: give it a moment to say why. Held
  // throughout, so Interrupt never signals an id this wait has freed.
  std::lock_guard<std::mutex> lock(pidMutex_);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  pid_t got = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    got = waitpid(pid_, &status, WNOHANG);
    if (got > 0 || (got < 0 && errno != EINTR)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (got == 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  const std::string said = errors_->Join();
  return Describe(status) + (said.empty() ? ")" : "): " + said);
}

void VideoPipe::Interrupt() {
  std::lock_guard<std::mutex> lock(pidMutex_);
  // Not yet reaped, so the id is still this child's.
  if (pid_ > 0) kill(-pid_, SIGKILL);
}

void VideoPipe::Fail(const std::string& what) {
  Abandon();
  throw Error(what);
}

void VideoPipe::Abandon() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  {
    std::lock_guard<std::mutex> lock(pidMutex_);
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }
  if (errors_) errors_->Join();
  std::error_code ec;
  fs::remove(partial_, ec);
}

}  // namespace velto::cli
