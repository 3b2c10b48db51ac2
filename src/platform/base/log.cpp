/*
 * Sends each log line to the one current sink under a process-wide mutex, and formats floats with
 * two decimals. SetLogSink swaps the sink pointer under that same mutex, so once it returns no
 * write is still running in the replaced sink. CapturedLog installs itself on construction and
 * restores the earlier sink on destruction. Its own mutex guards the captured lines, because its
 * readers never take the sink mutex.
 */
#include "platform/base/log.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace velto {

namespace {

class StderrSink : public LogSink {
 public:
  void Write(LogLevel level, std::string_view line) override {
    std::fprintf(stderr, "%s%.*s\n", level == LogLevel::Error ? "velto error: " : "velto: ",
                 static_cast<int>(line.size()), line.data());
  }
};

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

StderrSink& DefaultSink() {
  static StderrSink sink;
  return sink;
}

LogSink*& CurrentSink() {
  static LogSink* sink = &DefaultSink();
  return sink;
}

}  // namespace

LogSink* SetLogSink(LogSink* sink) {
  std::lock_guard lock(SinkMutex());
  LogSink* previous = CurrentSink();
  // The fallback means the stored pointer is never null, so Write can call through it unchecked.
  CurrentSink() = sink ? sink : &DefaultSink();
  return previous;
}

void Log::Write(LogLevel level, std::string_view line) {
  // Held during the sink call, and not recursive: a sink must not log or call SetLogSink from its
  // Write.
  std::lock_guard lock(SinkMutex());
  CurrentSink()->Write(level, line);
}

// previous_ is declared last, so mutex_ and lines_ already exist when another thread's first line
// can arrive.
CapturedLog::CapturedLog() : previous_(SetLogSink(this)) {}

CapturedLog::~CapturedLog() { SetLogSink(previous_); }

void CapturedLog::Write(LogLevel level, std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.push_back({level, std::string(line)});
}

std::vector<LogLine> CapturedLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> CapturedLog::errors() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (l.level == LogLevel::Error) out.push_back(l.text);
  return out;
}

std::vector<std::string> CapturedLog::infos() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (l.level == LogLevel::Info) out.push_back(l.text);
  return out;
}

size_t CapturedLog::Count(std::string_view text) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& l : lines_)
    if (l.text.find(text) != std::string::npos) ++n;
  return n;
}

void CapturedLog::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::string FormatF2(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // value * 100 is exact in double (24 + 7 bits), so rounding it rounds the
  // float's own value, halfway cases away from zero.
  double hundredths = std::round(static_cast<double>(value) * 100.0);
  if (std::fabs(hundredths) >= 1e15) {
    // Floats this large are integers: the fraction is exactly zero.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value),
                           std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
  }
  int64_t n = static_cast<int64_t>(hundredths);
  // The sign comes from the rounded integer: -0.004 rounds to n = 0 and prints "0.00", while -2.5
  // gives n = -250, a = 250 and "-2.50".
  uint64_t a = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
  std::string out = n < 0 ? "-" : "";
  out += std::to_string(a / 100);
  out += '.';
  out += static_cast<char>('0' + (a % 100) / 10);
  out += static_cast<char>('0' + a % 10);
  return out;
}

}  // namespace velto
