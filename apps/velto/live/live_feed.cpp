/*
 * Drives a loop from a live source and records what it delivers. The loop calls Deliver for each
 * frame, which waits, takes what arrived, stamps it, records it and applies it, and then asks Over
 * whether a stop has been fully drained. Finish closes the recording, either from Over or directly
 * when the run ends for another reason. LiveSession ties a listener, a recording and a stop signal
 * to such a feed.
 */
#include "live_feed.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/base/error.h"

namespace velto::cli {

// ---- the feed ---------------------------------------------------------------

LiveFeed::LiveFeed(LiveSource& source, const StopSignal& stop, LiveFeedOptions options)
    : source_(source),
      stop_(stop),
      options_(std::move(options)),
      pace_(stop, options_.maxLagSeconds) {}

void LiveFeed::AddLocal(SessionEntry entry) { local_.push_back(std::move(entry)); }

void LiveFeed::Deliver(double end, const Apply& apply) {
  pace_.Wait(end);

  // At a stop nothing more comes in, so this frame takes all there is.
  if (stop_.requested()) StopListening();
  source_.Take(arrived_, log_);
  for (const LogLine& line : log_) Log::Write(line.level, line.text);
  log_.clear();
  const bool any = !local_.empty() || !arrived_.empty();
  // Local inputs go first, and the recording keeps that order, so a replay applies them in the
  // same sequence.
  for (std::vector<SessionEntry>* batch : {&local_, &arrived_}) {
    uint64_t& count = batch == &arrived_ ? delivered_ : localDelivered_;
    for (SessionEntry& e : *batch) {
      // The arrival time is replaced before recording and applying, so that both see the same
      // time: an input taken in the frame ending at 0.5 is recorded at 0.5.
      e.t = end;
      Record(e);
      apply(e);
      ++count;
    }
    batch->clear();
  }
  if (any) FlushRecording();
}

// A stop signal alone does not end the run: stopped_ is set by a Deliver, so at least one frame
// delivers after the request.
bool LiveFeed::Over(double end) {
  // Once the frames since the stop have delivered all it took, as many as
  // the queue's caps need.
  if (!stopped_ || source_.Pending()) return false;
  Finish(end);
  return true;
}

void LiveFeed::StopListening() {
  if (stopped_) return;
  stopped_ = true;
  source_.Stop();
}

void LiveFeed::Finish(double end) {
  if (finished_) return;
  finished_ = true;
  // After a stop the frames have drained the source already, and only the end line is left to
  // write. Otherwise the source is stopped first, so that no new lines keep the loop below going,
  // and what it held is counted but neither applied nor recorded.
  if (!stopped_) {
    StopListening();
    do {
      source_.Take(arrived_, log_);
      undelivered_ += arrived_.size();
      arrived_.clear();
    } while (source_.Pending());
    for (const LogLine& line : log_) Log::Write(line.level, line.text);
    log_.clear();
  }
  SessionEntry last;
  last.kind = SessionEntry::Kind::End;
  last.t = end;
  Record(last);
  FlushRecording();
}

void LiveFeed::Record(const SessionEntry& entry) {
  if (!options_.record || recordFailed_) return;
  *options_.record << FormatSessionEntry(entry) << '\n';
}

void LiveFeed::FlushRecording() {
  if (!options_.record || recordFailed_) return;
  // Each frame's lines reach the file with it: a run that is killed keeps
  // what it recorded.
  options_.record->flush();
  // Tested after the flush, where errors of buffered writes show. The flag makes later calls
  // return early, so the error is logged once and the run goes on without its recording.
  if (!*options_.record) {
    recordFailed_ = true;
    Log::Error("writing the recording '" + options_.recordName + "' failed; it stops here");
  }
}

// ---- set-up -------------------------------------------------------------------

namespace {

ListenOptions Listening(const std::string& address, double idleTimeout) {
  ListenOptions o;
  o.address = address;
  o.idleTimeoutSeconds = idleTimeout;
  return o;
}

}  // namespace

std::unique_ptr<std::ofstream> OpenLiveRecording(const std::string& path, double frameRate) {
  if (path.empty()) return nullptr;
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!*file) throw Error("cannot write '" + path + "': " + std::strerror(errno));
  char fps[32];
  // %g drops trailing zeros: 30.0 is written as 30, and 29.97 stays 29.97.
  std::snprintf(fps, sizeof fps, "%g", frameRate);
  *file << "# velto live recording at " << fps << " frames per second: velto replay FILE --fps "
        << fps << " runs it as it ran live\n";
  return file;
}

LiveSession::LiveSession(const std::string& address, const std::string& recordPath,
                         double frameRate, double idleTimeout, std::ostream& out)
    : listener_(Listening(address, idleTimeout)),
      record_(OpenLiveRecording(recordPath, frameRate)),
      feed_(listener_, stop_, LiveFeedOptions{record_.get(), recordPath}) {
  // The recording is open by now, so a path that cannot be written throws before the listener
  // starts.
  listener_.Start();
  out << "listening: udp " << listener_.udpAddress() << ", tcp " << listener_.tcpAddress()
      << std::endl;
  if (!listener_.loopback()) {
    std::cerr << "velto: listening beyond this machine: whoever reaches " << listener_.udpAddress()
              << " can drive the module, and have it load any file it can read by path\n";
  }
}

LiveSession::~LiveSession() { listener_.Stop(); }

std::string LiveSession::Summary() const {
  const ListenStats s = listener_.stats();
  const auto n = [](uint64_t v) { return std::to_string(v); };
  std::string text = "live: " + n(s.udpLines + s.tcpLines) + " lines taken (" + n(s.udpLines) +
                     " over udp, " + n(s.tcpLines) + " over tcp): " + n(feed_.delivered()) +
                     " delivered, " + n(s.refused) + " refused, " + n(s.stale) +
                     " landmark messages stale, " + n(s.dropped) + " commands dropped";
  if (feed_.undelivered() > 0) text += ", " + n(feed_.undelivered()) + " left when the run ended";
  text += "; " + n(s.lost) + " datagrams lost unread; " + n(s.connections) + " tcp connections";
  if (s.connectionsRefused + s.connectionsIdle > 0) {
    // Joins whichever counts are not zero: 2 and 1 give "(2 refused, 1 closed idle)", and a lone
    // count gets no comma.
    std::string turned;
    if (s.connectionsRefused > 0) turned = n(s.connectionsRefused) + " refused";
    if (s.connectionsRefused > 0 && s.connectionsIdle > 0) turned += ", ";
    if (s.connectionsIdle > 0) turned += n(s.connectionsIdle) + " closed idle";
    text += " (" + turned + ")";
  }
  if (feed_.localDelivered() > 0)
    text += "; " + n(feed_.localDelivered()) + " inputs of velto's own";
  return text;
}

uint64_t LiveSession::Refused() const { return listener_.stats().refused; }

bool LiveSession::Clean() const {
  const ListenStats s = listener_.stats();
  // The counts are unsigned, so no count can cancel another. Stale messages and lines left
  // undelivered are not part of the sum.
  return s.refused + s.dropped + s.lost + s.connectionsRefused + s.connectionsIdle == 0;
}

}  // namespace velto::cli
