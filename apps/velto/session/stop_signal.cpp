/*
 * Turns a signal into a flag that can be polled and a byte in a pipe that wakes a waiting thread.
 * The state is global because a signal handler gets no context, hence the limit of one instance.
 * The constructor opens the pipe before it installs the handlers, and the destructor restores the
 * old handlers before it closes the pipe, since the handler writes to it.
 */
#include "stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/base/error.h"

namespace velto::cli {

namespace {

// What the handler may touch: a lock-free flag and a pipe.
std::atomic<bool> g_stopRequested{false};
int g_stopPipe[2] = {-1, -1};
std::atomic<bool> g_stopInstalled{false};
struct sigaction g_previousInt, g_previousTerm;

void OnStopSignal(int) {
  // write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  g_stopRequested.store(true);
  const char byte = 1;
  (void)!write(g_stopPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignal::StopSignal() {
  if (g_stopInstalled.exchange(true)) throw Error("only one stop signal at a time");
  if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_stopInstalled = false;
    throw Error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  // Clears a request left over from an earlier instance.
  g_stopRequested = false;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Once: a second Ctrl-C ends a run that does not stop.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, &g_previousInt);
  sigaction(SIGTERM, &action, &g_previousTerm);
}

StopSignal::~StopSignal() {
  sigaction(SIGINT, &g_previousInt, nullptr);
  sigaction(SIGTERM, &g_previousTerm, nullptr);
  close(g_stopPipe[0]);
  close(g_stopPipe[1]);
  g_stopPipe[0] = g_stopPipe[1] = -1;
  g_stopInstalled = false;
}

bool StopSignal::requested() const { return g_stopRequested.load(); }

void StopSignal::Request() { OnStopSignal(0); }

void StopSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  while (!requested()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    // The byte is not read back, so the pipe stays readable: a stop that comes between the
    // requested() check and ppoll still ends the wait.
    pollfd fd{g_stopPipe[0], POLLIN, 0};
    ppoll(&fd, 1, &timeout, nullptr);
  }
}

}  // namespace velto::cli
