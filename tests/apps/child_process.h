// Runs the velto program as a child process with a time limit, optionally
// feeding its standard input and putting its standard error on a
// pseudo-terminal, and reports its peak resident memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velto_test {

struct ChildOptions {
  // Called until it returns false; each call appends the next piece of
  // standard input to its argument. Without it, standard input is empty.
  std::function<bool(std::string&)> feed;
  // Killed after this many seconds.
  int timeoutSeconds = 60;
  // Address-space cap of the child (0: none), so that a program that grows
  // without bound fails fast instead of taking the machine's memory.
  size_t addressSpaceBytes = 0;
  // Standard error on a pseudo-terminal (standard output stays a pipe).
  bool stderrTerminal = false;
};

struct ChildResult {
  int exitCode = -1;  // -1 when killed by a signal
  bool timedOut = false;
  std::string output;  // standard output and standard error, as they came
  long maxRssKiB = 0;  // peak resident memory
};

ChildResult RunVeltoChild(const std::vector<std::string>& args, const ChildOptions& options = {});

// The velto program running beside the test: its output (standard output
// and error together) read as it comes, signals sent to it, and its end
// awaited. Killed if still running when destroyed.
class RunningChild {
 public:
  explicit RunningChild(const std::vector<std::string>& args);
  ~RunningChild();
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  // The first line of output holding `text`, read within the time; empty
  // when none came (the output so far is in output()).
  std::string WaitForLine(const std::string& text, int timeoutSeconds = 20);
  void Signal(int signal);
  // Reads the rest of the output and waits for the end; killed after the
  // time (timedOut then).
  ChildResult Finish(int timeoutSeconds = 30);
  const std::string& output() const { return output_; }

 private:
  // Reads what is there within the time; false at the end of the output.
  bool ReadSome(int timeoutMs);

  int pid_ = -1;
  int out_ = -1;
  std::string output_;
  size_t scanned_ = 0;  // output_ up to here holds no wanted line
  bool finished_ = false;
};

// True in builds whose sanitizers inflate memory readings and reserve huge
// address ranges, where memory bounds are not asserted.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace velto_test
