// Session files: one JSON object a line, read into timed entries.
//   {"t": 0.5, "command": "LoadVrm", "arg": "avatar.vrm"}
//   {"t": 0.5, "object": "MainController", "command": "...", "arg": "..."}
//   {"t": 1.0, "screen": [1920, 1080]}
//   {"t": 1.0, "touch": [{"id": 0, "phase": "began", "x": 10, "y": 20}]}
//   {"t": 9.5, "end": true}
// An end line says when the session ends (a recording of a live session
// ends where the live run stopped): the replay runs up to that time, with no
// tail after it, and reads nothing after the line. Blank lines and lines starting with '#' are
// skipped; a UTF-8 byte-order mark may open the file. Entries keep file order; their times must not
// decrease. A screen or touch line is refused here when the screen or the
// touch input would refuse it, so that a bad line stops the session with its
// line number rather than later, or goes with a warning under keep-going.
//
// Sessions are streamed, never held whole: bytes are cut into lines as they
// come (LineSplitter, which any byte stream can feed: a file, a pipe, a
// socket), each line becomes an entry (SessionParser), and a SessionSource
// hands the entries out one at a time. A line longer than the limit is
// refused as soon as it passes it, and the rest of it is skipped unread, so
// memory stays within a small multiple of the line limit, whatever the input.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace velto::cli {

struct TouchPoint {
  int id = 0;
  std::string phase;   // began, moved, stationary, ended, cancelled
  float x = 0, y = 0;  // pixels, origin bottom-left, y up
};

struct SessionEntry {
  enum class Kind { Command, Screen, Touch, End };
  Kind kind = Kind::Command;
  size_t line = 0;  // 1-based line number in the file
  double t = 0;
  std::string object = "MainController";
  std::string command;
  std::string arg;
  int screenWidth = 0, screenHeight = 0;
  std::vector<TouchPoint> touches;
};

struct SessionLimits {
  size_t maxLineBytes = size_t{16} << 20;
  double maxTime = 7 * 24 * 3600.0;  // the latest "t", in seconds
};

// A session line that cannot be read: what() is "line N: reason".
class SessionError : public Error {
 public:
  using Error::Error;
};

// Cuts bytes, handed over in pieces of any size, into lines. A line ends at
// '\n' (a '\r' before it is dropped); a last line needs none. Holds at most
// the one line not yet complete, never more than maxLineBytes of it.
class LineSplitter {
 public:
  struct Line {
    size_t number = 0;      // 1-based; every line counts, blank ones too
    std::string_view text;  // valid until the next call on the splitter
    // Passed maxLineBytes (without its '\n'): text is empty, and the rest of
    // the line is skipped as it comes.
    bool tooLong = false;
  };

  explicit LineSplitter(size_t maxLineBytes) : max_(maxLineBytes) {}

  // The next bytes; they must stay valid until Next returns false, and the
  // previous ones must have been used up by then.
  void Push(std::string_view bytes) { input_ = bytes; }
  // No more bytes come: an unterminated last line becomes a line.
  void Finish() { finished_ = true; }
  // The next line, or false when the bytes handed over hold no more.
  bool Next(Line& line);

 private:
  void Hold(std::string_view bytes);

  size_t max_;
  std::string_view input_;
  std::string partial_;  // the start of a line that is not complete yet
  size_t number_ = 0;
  bool skipping_ = false;  // inside a line that passed the limit
  bool finished_ = false;
  bool partialGiven_ = false;  // partial_ was handed out as the last line
};

struct SessionReadOptions {
  // Skip a malformed line with a warning instead of stopping at it.
  bool keepGoing = false;
  // Receives "line N: reason" for every line skipped under keepGoing.
  std::function<void(const std::string&)> onWarning;
  SessionLimits limits;
  // A live session's lines: "t" is optional and not read (the receiver
  // stamps each entry with its arrival), and an end line is refused (a live
  // session ends when the receiver stops).
  bool timeFromArrival = false;
  // The folder a relative file path in a command's argument (LoadVrm's)
  // is relative to, as a glTF file's URIs are to the file: the session
  // file's own (SessionFolder). Empty: the working folder.
  std::string fileFolder;
};

// Turns lines into entries, checking each and the order of their times.
class SessionParser {
 public:
  explicit SessionParser(SessionReadOptions options = {});
  // The line's entry; std::nullopt for a blank or comment line, or one
  // skipped under keepGoing. Throws SessionError for a malformed line.
  std::optional<SessionEntry> Parse(const LineSplitter::Line& line);

 private:
  SessionReadOptions options_;
  JsonReader reader_;
  double lastT_ = 0;
};

// Where a replay takes its entries from, one at a time, in order.
class SessionSource {
 public:
  virtual ~SessionSource() = default;
  // The next entry, or std::nullopt at the end. Throws SessionError at a
  // malformed line, velto::Error when reading fails.
  virtual std::optional<SessionEntry> Next() = 0;
  // The time of the last entry when it is known before reading it (for
  // progress); std::nullopt otherwise.
  virtual std::optional<double> LastTime() const { return std::nullopt; }
};

// Bytes from somewhere, pulled in pieces.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to size bytes; 0 only at the end. Throws velto::Error when
  // reading fails.
  virtual size_t Read(char* buffer, size_t size) = 0;
};

// A file, device or pipe by path ("-" or /dev/stdin reads standard input).
class FileByteSource : public ByteSource {
 public:
  // Throws velto::Error when it cannot be opened.
  explicit FileByteSource(const std::string& path);
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;
  size_t Read(char* buffer, size_t size) override;
  // A regular file, which can be read again from the start (never "-").
  bool regular() const { return regular_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool regular_ = false;
};

// Bytes in memory, handed out at most `piece` at a time.
class MemoryByteSource : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes, size_t piece = size_t(-1))
      : bytes_(bytes), piece_(piece) {}
  size_t Read(char* buffer, size_t size) override;

 private:
  std::string_view bytes_;
  size_t piece_;
};

// A session read from bytes as its entries are asked for; an end line is
// the last entry it gives.
class SessionReader : public SessionSource {
 public:
  explicit SessionReader(ByteSource& source, SessionReadOptions options = {});
  std::optional<SessionEntry> Next() override;
  std::optional<double> LastTime() const override { return lastTime_; }
  // For progress: the last entry's time, known by other means.
  void SetLastTime(std::optional<double> t) { lastTime_ = t; }

 private:
  ByteSource& source_;
  LineSplitter splitter_;
  SessionParser parser_;
  std::vector<char> buffer_;
  bool ended_ = false;
  bool endLine_ = false;
  std::optional<double> lastTime_;
};

// Entries that are already in memory.
class VectorSessionSource : public SessionSource {
 public:
  explicit VectorSessionSource(const std::vector<SessionEntry>& entries) : entries_(entries) {}
  std::optional<SessionEntry> Next() override;
  std::optional<double> LastTime() const override;

 private:
  const std::vector<SessionEntry>& entries_;
  size_t next_ = 0;
};

// Some entries first (t as given), then another source's.
class PrefixedSessionSource : public SessionSource {
 public:
  PrefixedSessionSource(std::vector<SessionEntry> first, SessionSource& rest)
      : first_(std::move(first)), rest_(rest) {}
  std::optional<SessionEntry> Next() override;
  std::optional<double> LastTime() const override;

 private:
  std::vector<SessionEntry> first_;
  size_t next_ = 0;
  SessionSource& rest_;
};

// Whether the command's argument is a file's path: LoadVrm's.
bool NamesFile(const SessionEntry& entry);

// The folder that relative paths in the session at `path` are relative to:
// the file's, as given (empty for one in the working folder); empty too for
// standard input ("-", /dev/stdin) and other devices and descriptors, which
// have no folder of their own.
std::string SessionFolder(const std::string& path);

// `path` taken relative to `folder` when it is relative; as it is when it is
// absolute or empty, or `folder` is empty, or it is too long to name a file.
std::string InFolder(const std::string& path, const std::string& folder);

// The entry as one session line (no newline) that reads back as the same
// entry: times and touch positions are written so that they read back
// exactly, texts escaped as JSON strings.
std::string FormatSessionEntry(const SessionEntry& entry);

// Every entry of a session text at once, for small sessions made in memory.
// Throws SessionError for a malformed line unless options.keepGoing.
std::vector<SessionEntry> ReadSession(std::string_view text,
                                      const SessionReadOptions& options = {});

// The time of the last entry of the session file at `path`, by one streamed
// pass; std::nullopt when it is no regular file (or standard input, which
// cannot be read twice). Stops at a malformed line (the replay itself
// reports it) with the time of the line before.
std::optional<double> ScanLastTime(const std::string& path, const SessionLimits& limits);

// A file the session at `path` names, and the line that names it.
struct SessionFileUse {
  size_t line = 0;
  std::string path;  // as the replay will take it (options.fileFolder applied)
};

// The files the session's lines name (LoadVrm's avatars), by one streamed
// pass before the replay, each once; nothing when it is no regular file or
// standard input. Only lines that can name one are parsed; it stops at a
// malformed line, which the replay reports.
std::vector<SessionFileUse> ScanFileUses(const std::string& path,
                                         const SessionReadOptions& options);

}  // namespace velto::cli
