/*
 * Starts the velto program with fork and execv and gathers its standard output and error into one
 * string. RunVeltoChild blocks until the child ends, feeding input and reading output from a
 * single poll loop. RunningChild leaves the child running and reads from it just when WaitForLine
 * or Finish is called. RunVeltoChild and Finish kill a child that passes its deadline, then reap
 * it with wait4, which gives exit status and peak memory together.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "program.h"

namespace velto_test {

namespace {

// The -1 lets this be called again on the same variable, and is also the mark of an ended stream
// that the read loops test.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ChildResult RunVeltoChild(const std::vector<std::string>& args, const ChildOptions& options) {
  std::vector<std::string> argvStore = VeltoCommand();
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argvStore's strings, so argvStore must not change from here until
  // execv.
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  // Close-on-exec keeps the program from inheriting the spare pipe ends. If it held the write end
  // of its own standard input, that input would never end. The copies dup2 makes do not carry the
  // flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.stderrTerminal) {
    if (openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    fcntl(err[0], F_SETFD, FD_CLOEXEC);
    fcntl(err[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    if (options.addressSpaceBytes != 0) {
      const rlimit limit{options.addressSpaceBytes, options.addressSpaceBytes};
      setrlimit(RLIMIT_AS, &limit);
    }
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stream buffers that fork copied
    // from the test process.
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: reading reports the end of output once no
  // write end is left open.
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  // A blocking write could deadlock: the child stuck on a full output pipe, the parent stuck on a
  // full input pipe.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  // Writing to a child that has gone then fails with EPIPE, handled below, instead of killing the
  // test process.
  signal(SIGPIPE, SIG_IGN);

  ChildResult result;
  std::string pending;
  bool feeding = static_cast<bool>(options.feed);
  if (!feeding) CloseFd(in[1]);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  char buf[65536];
  while (out[0] >= 0 || err[0] >= 0) {
    // The next piece is asked for once the last is fully written, so one piece at most is held in
    // memory.
    if (feeding && pending.empty() && !options.feed(pending)) {
      feeding = false;
      CloseFd(in[1]);
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {-1, POLLOUT, 0}};
    // poll skips negative descriptors. Watching an idle input pipe would wake it at once on each
    // turn, as the pipe is writable.
    if (in[1] >= 0 && !pending.empty()) fds[2].fd = in[1];
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out[0] : err[0];
      if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        result.output.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        CloseFd(fd);  // a terminal's master reports EIO once the child is gone
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(in[1], pending.data(), pending.size());
      if (n > 0) {
        pending.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno == EPIPE) {
        feeding = false;
        pending.clear();
        CloseFd(in[1]);
      }
    }
  }
  CloseFd(in[1]);
  CloseFd(out[0]);
  CloseFd(err[0]);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.maxRssKiB = usage.ru_maxrss;
  return result;
}

RunningChild::RunningChild(const std::vector<std::string>& args) {
  std::vector<std::string> argvStore{VELTO_PROGRAM};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  out_ = out[0];
}

RunningChild::~RunningChild() {
  // After the kill, Finish drains the pipe and reaps the child, so no zombie is left.
  if (!finished_) {
    kill(pid_, SIGKILL);
    Finish(10);
  }
  CloseFd(out_);
}

bool RunningChild::ReadSome(int timeoutMs) {
  if (out_ < 0) return false;
  pollfd fd{out_, POLLIN, 0};
  // True means that the output has not ended, not that something was read: a timeout gives true as
  // well, and callers check their own deadline.
  if (poll(&fd, 1, timeoutMs) <= 0) return true;
  char buf[65536];
  const ssize_t n = read(out_, buf, sizeof buf);
  if (n > 0) {
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  CloseFd(out_);
  return false;
}

std::string RunningChild::WaitForLine(const std::string& text, int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    // Whole lines only: one still coming is looked at once it has ended.
    for (size_t eol; (eol = output_.find('\n', scanned_)) != std::string::npos;) {
      const std::string line = output_.substr(scanned_, eol - scanned_);
      // Moving past the line before testing it means a later call goes on after the match. With
      // "a\nbc\n", scanned_ goes from 0 to 2 and then to 5.
      scanned_ = eol + 1;
      if (line.find(text) != std::string::npos) return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return {};
  }
}

void RunningChild::Signal(int signal) {
  if (!finished_) kill(pid_, signal);
}

ChildResult RunningChild::Finish(int timeoutSeconds) {
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // Output is drained before waiting, because a child blocked on a full pipe would never exit.
  while (out_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid_, SIGKILL);
      break;
    }
    ReadSome(static_cast<int>(left.count()));
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // Once reaped, the process id may be given to another process, so Signal and the destructor
  // check this before they call kill.
  finished_ = true;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.maxRssKiB = usage.ru_maxrss;
  result.output = output_;
  return result;
}

}  // namespace velto_test
