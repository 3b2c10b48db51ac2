// The process-wide log: information and error lines, as plain text, to one
// sink. The default sink writes to stderr; tests install a CapturedLog.
// Safe to call from any thread (the sink is called under a lock).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

enum class LogLevel { Info, Error };

class LogSink {
 public:
  virtual ~LogSink() = default;
  // One line, without a trailing newline.
  virtual void Write(LogLevel level, std::string_view line) = 0;
};

// Installs sink (nullptr: the stderr sink) and returns the one it replaces.
// The caller keeps ownership and must keep the sink alive while installed.
LogSink* SetLogSink(LogSink* sink);

class Log {
 public:
  static void Info(std::string_view line) { Write(LogLevel::Info, line); }
  static void Error(std::string_view line) { Write(LogLevel::Error, line); }
  static void Write(LogLevel level, std::string_view line);
};

struct LogLine {
  LogLevel level;
  std::string text;
};

// Test helper: captures every line while it lives, then puts the previous
// sink back. Nest them in stack order.
class CapturedLog : public LogSink {
 public:
  CapturedLog();
  ~CapturedLog() override;
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  void Write(LogLevel level, std::string_view line) override;

  std::vector<LogLine> lines() const;
  std::vector<std::string> errors() const;
  std::vector<std::string> infos() const;
  // Lines of any level containing text.
  size_t Count(std::string_view text) const;
  bool Contains(std::string_view text) const { return Count(text) > 0; }
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  LogSink* previous_;
};

// Fixed two decimals with '.', whatever the locale ("F2"): halfway cases
// round away from zero, a result of zero has no sign ("0.00", never
// "-0.00"), and non-finite values give "NaN", "Infinity", "-Infinity".
std::string FormatF2(float value);
// "True" or "False".
inline const char* FormatBool(bool value) { return value ? "True" : "False"; }

}  // namespace velto
