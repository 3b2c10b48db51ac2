/*
 * Carries text lines from a receiving thread to the loop as parsed entries. A sender calls Parse,
 * then Push; when Push leaves the item with the sender, Retry offers it again. Log lines pass
 * through the burst logs into Note, and Take hands them over with the entries. Once the receiving
 * thread has ended, Keep and then Stopped are called, and Take goes on until Pending is false.
 * mutex_ guards the counts and waiting log lines; rest_ and stopped_ have no lock and rely on that
 * order of calls.
 */
#include "live_intake.h"

#include <chrono>

namespace velto::cli {

namespace {

constexpr double kBurstSeconds = 1.0;
constexpr size_t kBurstKinds = 8;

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

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

size_t LiveIntake::Item::Bytes() const {
  return sizeof(Item) + entry.object.size() + entry.command.size() + entry.arg.size() +
         entry.touches.size() * sizeof(TouchPoint);
}

LiveIntake::LiveIntake(LiveIntakeOptions options, SessionReadOptions read)
    : options_(std::move(options)),
      queue_(options_.queueCapacity, options_.maxQueuedBytes),
      parser_(std::move(read)),
      errors_(kBurstSeconds, kBurstKinds,
              [this](const std::string& line) { Note(LogLevel::Error, line); }),
      infos_(kBurstSeconds, kBurstKinds,
             [this](const std::string& line) { Note(LogLevel::Info, line); }) {}

void LiveIntake::Count(size_t way, bool refused) {
  std::lock_guard lock(mutex_);
  // A way past the last counter goes to counter 0 and not outside the array: with kWays at 2, way
  // 5 counts as way 0.
  ++stats_.lines[way < LiveIntakeStats::kWays ? way : 0];
  if (refused) ++stats_.refused;
}

std::unique_ptr<LiveIntake::Item> LiveIntake::Parse(const LineSplitter::Line& line,
                                                    const std::string& peer, size_t way) {
  std::optional<SessionEntry> entry;
  try {
    entry = parser_.Parse(line);
  } catch (const SessionError& e) {
    Count(way, true);
    errors_.Report(Reason(e.what()), peer + ": " + e.what(), SteadySeconds());
    return nullptr;
  }
  if (!entry) return nullptr;  // blank or a comment
  Count(way, false);
  auto item = std::make_unique<Item>();
  item->entry = std::move(*entry);
  if (item->entry.kind == SessionEntry::Kind::Command) {
    item->landmark = SDKVelto::LandmarkKind(item->entry.object, item->entry.command);
  }
  return item;
}

void LiveIntake::Refuse(std::string_view kind, std::string line, size_t way) {
  Count(way, true);
  errors_.Report(kind, std::move(line), SteadySeconds());
}

// True means the item is dealt with, queued or not, and `item` is empty; false means the sender
// keeps it and must come back through Retry or Keep, which undo the count in waiting_. The code
// after Full still reads the item, so it relies on the queue leaving it whole.
bool LiveIntake::Push(std::unique_ptr<Item>& item, const std::string& peer, bool canWait) {
  switch (queue_.Push(*item)) {
    case SDKVelto::IntakeQueue<Item>::Outcome::Queued:
      item.reset();
      return true;
    case SDKVelto::IntakeQueue<Item>::Outcome::Closed: {
      std::lock_guard lock(mutex_);
      ++stats_.dropped;
      item.reset();
      return true;
    }
    case SDKVelto::IntakeQueue<Item>::Outcome::Full:
      break;
  }
  // A landmark message has gone stale (the queue counted it).
  if (item->landmark != 0) {
    item.reset();
    return true;
  }
  if (canWait) {
    ++waiting_;
    return false;
  }
  {
    // The lock ends before the report below, as a report can reach Note, which takes the same
    // non-recursive mutex.
    std::lock_guard lock(mutex_);
    ++stats_.dropped;
  }
  const std::string what = item->entry.kind == SessionEntry::Kind::Command
                               ? "'" + item->entry.command + "'"
                               : "the screen or touch line";
  errors_.Report("queue full",
                 peer + ": line " + std::to_string(item->entry.line) + ": " + what +
                     " dropped: the command queue is full (" +
                     std::to_string(options_.queueCapacity) + " commands or " +
                     std::to_string(options_.maxQueuedBytes >> 20) + " MiB wait already)",
                 SteadySeconds());
  item.reset();
  return true;
}

bool LiveIntake::Retry(std::unique_ptr<Item>& held, const std::string& peer) {
  // Taken off first because Push adds the sender again if the queue is still full: with one sender
  // waiting, 1 goes to 0 and back to 1.
  --waiting_;
  return Push(held, peer, true);
}

void LiveIntake::Expire(double now) {
  errors_.Expire(now);
  infos_.Expire(now);
}

void LiveIntake::Keep(std::unique_ptr<Item>& held, LineSplitter& splitter, const std::string& peer,
                      size_t way) {
  if (held) {
    --waiting_;
    // Counted already when it was parsed, so it goes straight to rest_, ahead of the lines its
    // sender read after it.
    rest_.push_back(std::move(*held));
    held.reset();
  }
  // Whole lines only: a line cut off by the stop was never one.
  LineSplitter::Line line;
  while (splitter.Next(line)) {
    if (std::unique_ptr<Item> item = Parse(line, peer, way)) rest_.push_back(std::move(*item));
  }
}

void LiveIntake::Stopped() {
  stopped_ = true;
  errors_.Flush();
  infos_.Flush();
}

void LiveIntake::Note(LogLevel level, std::string line) {
  std::lock_guard lock(mutex_);
  if (log_.size() >= options_.maxWaitingLogLines) {
    ++logLinesLost_;
    return;
  }
  log_.push_back(LogLine{level, std::move(line)});
}

bool LiveIntake::Take(std::vector<SessionEntry>& entries, std::vector<LogLine>& log) {
  queue_.TakeAll(taken_);
  // The queue's entries use up the caps first: with a capacity of 1024 and 1000 taken, at most 24
  // follow from rest_. An entry bigger than maxQueuedBytes still goes out when it is the first, or
  // Pending would stay true for good.
  size_t count = taken_.size(), bytes = 0;
  for (Item& item : taken_) {
    // Measured before the move, which may leave the strings empty.
    bytes += item.Bytes();
    entries.push_back(std::move(item.entry));
  }
  // What the senders held at the stop, within the queue's caps a Take.
  while (!rest_.empty() && count < options_.queueCapacity &&
         (count == 0 || bytes + rest_.front().Bytes() <= options_.maxQueuedBytes)) {
    ++count;
    bytes += rest_.front().Bytes();
    entries.push_back(std::move(rest_.front().entry));
    rest_.pop_front();
  }
  std::lock_guard lock(mutex_);
  for (LogLine& line : log_) log.push_back(std::move(line));
  log_.clear();
  if (logLinesLost_ > 0) {
    log.push_back(LogLine{LogLevel::Error, std::to_string(logLinesLost_) + " more lines of " +
                                               options_.name + " were not logged"});
    logLinesLost_ = 0;
  }
  return !stopped_ && waiting_.load() > 0;
}

bool LiveIntake::Pending() const { return stopped_ && (!rest_.empty() || queue_.size() > 0); }

LiveIntakeStats LiveIntake::stats() const {
  std::lock_guard lock(mutex_);
  LiveIntakeStats s = stats_;
  // The queue keeps this count itself, so it is filled in on the copy.
  s.stale = queue_.dropped();
  return s;
}

}  // namespace velto::cli
