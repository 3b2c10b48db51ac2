/*
 * Turns session text into entries and entries back into text. Bytes come from a ByteSource in
 * pieces, LineSplitter cuts them into numbered lines, and SessionParser checks each line and makes
 * at most one SessionEntry of it; SessionReader drives that chain one entry at a time. The
 * splitter hands out views rather than copies, so its lines must be used up before the next piece
 * is read into the buffer. Two scans run over a file ahead of time, one for its last time and one
 * for the models it loads, and both give up quietly on files they cannot read.
 */
#include "session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/scene/input.h"
#include "platform/scene/screen.h"

namespace velto::cli {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Size of one read, not a limit on lines: the splitter joins a line that spans several pieces.
constexpr size_t kReadPiece = size_t{64} << 10;

// The first character that is not a space, tab or carriage return decides: "  # note" is skipped
// like an empty line, while "  {" is not.
bool IsBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r') return c == '#';
  }
  return true;
}

std::string FormatSeconds(double s) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", s);
  return buf;
}

double ReadNumber(const JsonValue& v, const char* what) {
  double d;
  if (!v.IsPresent() || v.element().get_double().get(d) != simdjson::SUCCESS) {
    throw Error(std::string("\"") + what + "\" must be a number");
  }
  return d;
}

// A missing key is an error only when required, and otherwise reads as empty. A value that is
// present but yields no text also reads as empty, even when required, so callers that need content
// test for it themselves.
std::string ReadString(const JsonObject& o, const char* key, bool required) {
  JsonValue v = o.Get(key);
  if (!v.IsPresent()) {
    if (required) throw Error(std::string("missing \"") + key + "\"");
    return {};
  }
  std::optional<std::string> s = v.AsText();
  return s ? *s : std::string();
}

// Entries keep the phase as text, but it is validated here, which ApplySessionEntry relies on when
// it parses the phase again.
void ReadTouches(const JsonObject& o, SessionEntry& e) {
  std::vector<Touch> checked;
  for (JsonValue v : o.GetList("touch")) {
    JsonObject t = v.AsObject();
    TouchPoint p;
    p.id = t.GetInt("id");
    p.phase = ReadString(t, "phase", true);
    const std::optional<TouchPhase> phase = ParseTouchPhase(p.phase);
    if (!phase) {
      throw Error("touch phase '" + p.phase +
                  "' is not one of began, moved, stationary, ended, cancelled");
    }
    p.x = t.GetFloat("x");
    p.y = t.GetFloat("y");
    checked.push_back(Touch{p.id, *phase, {p.x, p.y}});
    e.touches.push_back(std::move(p));
  }
  // The check needs the complete list, so it comes after the loop. If it throws, the half-built
  // entry is discarded with the line.
  TouchInput::CheckTouches(checked);
}

// The kinds are tried in the order end, screen, touch, command, and the first key present wins: a
// line with both "end" and "command" is an end line and its command is ignored.
SessionEntry ReadEntry(JsonReader& reader, std::string_view text,
                       const SessionReadOptions& options) {
  JsonObject o = reader.Parse(text);
  SessionEntry e;
  // With timeFromArrival a "t" in the line is neither required nor read.
  if (!options.timeFromArrival) {
    const SessionLimits& limits = options.limits;
    e.t = ReadNumber(o.Get("t"), "t");
    if (!std::isfinite(e.t) || e.t < 0 || e.t > limits.maxTime) {
      throw Error("\"t\" must be between 0 and " + FormatSeconds(limits.maxTime) + " seconds");
    }
  }
  if (o.Has("end")) {
    if (options.timeFromArrival) {
      throw Error("a live session has no end line: it ends when the receiver stops");
    }
    // "end": false is refused rather than taken as a line without an end.
    if (!o.Get("end").AsBool()) throw Error("\"end\" must be true");
    e.kind = SessionEntry::Kind::End;
    return e;
  }
  if (o.Has("screen")) {
    e.kind = SessionEntry::Kind::Screen;
    JsonList size = o.GetList("screen");
    if (size.size() != 2) throw Error("\"screen\" must be [width, height]");
    e.screenWidth = size.At(0).AsInt();
    e.screenHeight = size.At(1).AsInt();
    if (e.screenWidth <= 0 || e.screenHeight <= 0) throw Error("screen sides must be positive");
    Screen::CheckSize(e.screenWidth, e.screenHeight);
    return e;
  }
  if (o.Has("touch")) {
    e.kind = SessionEntry::Kind::Touch;
    ReadTouches(o, e);
    return e;
  }
  e.command = ReadString(o, "command", true);
  if (e.command.empty()) throw Error("\"command\" is empty");
  e.arg = ReadString(o, "arg", false);
  if (o.Has("object")) e.object = ReadString(o, "object", true);
  // Must follow the reading of object, since NamesFile looks at both the object and the command.
  if (NamesFile(e)) e.arg = InFolder(e.arg, options.fileFolder);
  return e;
}

// The JSON reader gets the same byte limit as the splitter, so the two agree on how long a line
// may be.
JsonLimits ReaderLimits(const SessionLimits& limits) {
  JsonLimits jl;
  jl.maxTextBytes = limits.maxLineBytes;
  return jl;
}

}  // namespace

// ---- LineSplitter -----------------------------------------------------------

void LineSplitter::Hold(std::string_view bytes) {
  // Grown at most to the limit, never doubled past it.
  const size_t need = partial_.size() + bytes.size();
  // Doubling keeps repeated appends cheap, and the cap bounds the memory: with a capacity of 100,
  // a need of 120 and a limit of 150, 150 is reserved instead of 200. Next has already made sure
  // that the need does not exceed the limit.
  if (need > partial_.capacity()) {
    partial_.reserve(std::min(max_, std::max(partial_.capacity() * 2, need)));
  }
  partial_.append(bytes);
}

// Gives one line per call and false when more bytes are needed. The text of a line points into the
// pushed bytes or into partial_, so it is valid only until the next call and while the caller's
// buffer is unchanged.
bool LineSplitter::Next(Line& line) {
  // The previous line may have been a view of partial_, so it can be cleared only now that the
  // caller has come back.
  if (partialGiven_) {
    partial_.clear();  // keeps its capacity for the next long line
    partialGiven_ = false;
  }
  while (!input_.empty()) {
    const size_t newline = input_.find('\n');
    // Drops the rest of an overlong line up to its newline. The line got its number when it was
    // refused, so the count is not raised again.
    if (skipping_) {
      if (newline == std::string_view::npos) {
        input_ = {};
        break;
      }
      input_.remove_prefix(newline + 1);
      skipping_ = false;
      continue;
    }
    const size_t length = newline == std::string_view::npos ? input_.size() : newline;
    // The length leaves out the newline but includes a carriage return. With a limit of 10, a held
    // part of 6 and 4 more bytes pass, while 5 more are refused, even if the newline has not
    // arrived yet.
    if (partial_.size() + length > max_) {
      // Refused now, before any more of it is read.
      line = Line{++number_, {}, true};
      partial_.clear();
      if (newline == std::string_view::npos) {
        skipping_ = true;
        input_ = {};
      } else {
        input_.remove_prefix(newline + 1);
      }
      return true;
    }
    if (newline == std::string_view::npos) {
      // The start of an unfinished line has to be copied, because the caller will reuse its buffer
      // for the next piece.
      Hold(input_);
      input_ = {};
      break;
    }
    std::string_view text = input_.substr(0, newline);
    input_.remove_prefix(newline + 1);
    // Only a line that began in an earlier piece is joined in partial_; a line that lies within
    // one piece is returned without copying.
    if (!partial_.empty()) {
      Hold(text);
      text = partial_;
      partialGiven_ = true;
    }
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line = Line{++number_, text, false};
    return true;
  }
  // A last line without a newline is given once Finish has been called. Setting partialGiven_
  // makes the next call clear it and return false.
  if (finished_ && !partial_.empty()) {
    std::string_view text = partial_;
    if (text.back() == '\r') text.remove_suffix(1);
    line = Line{++number_, text, false};
    partialGiven_ = true;
    return true;
  }
  return false;
}

// ---- SessionParser ----------------------------------------------------------

SessionParser::SessionParser(SessionReadOptions options)
    : options_(std::move(options)), reader_(ReaderLimits(options_.limits)) {}

// An empty result means that this line holds no entry, not that the session is over: blank lines
// and comments give it, and so do malformed lines when keepGoing is set.
std::optional<SessionEntry> SessionParser::Parse(const LineSplitter::Line& line) {
  try {
    if (line.tooLong) {
      throw Error("longer than " + std::to_string(options_.limits.maxLineBytes) + " bytes");
    }
    std::string_view text = line.text;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      // Some editors write one; anywhere but the start it is a mistake.
      if (line.number != 1) {
        throw Error("a UTF-8 byte-order mark may only open the file, not line " +
                    std::to_string(line.number));
      }
      text.remove_prefix(kByteOrderMark.size());
    }
    if (IsBlank(text)) return std::nullopt;
    SessionEntry e = ReadEntry(reader_, text, options_);
    // Equal times are allowed, so after 2.0 another 2.0 passes and 1.9 does not. lastT_ moves only
    // when a line is accepted, so a refused line cannot make later ones look late.
    if (e.t < lastT_) throw Error("\"t\" goes back in time");
    e.line = line.number;
    lastT_ = e.t;
    return e;
  } catch (const Error& err) {
    std::string message = "line " + std::to_string(line.number) + ": " + err.what();
    if (!options_.keepGoing) throw SessionError(message);
    if (options_.onWarning) options_.onWarning(message);
    return std::nullopt;
  }
}

// ---- byte sources -----------------------------------------------------------

FileByteSource::FileByteSource(const std::string& path) : path_(path) {
  // Standard input is duplicated so that the destructor can close fd_ in either case without
  // closing the process's own descriptor.
  fd_ = path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                    : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw Error("no file at '" + path + "'");
    throw Error("cannot open '" + path + "': " + std::strerror(errno));
  }
  struct stat st {};
  // Standard input is read once, even when it is a file.
  regular_ = path != "-" && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

FileByteSource::~FileByteSource() {
  if (fd_ >= 0) close(fd_);
}

// A signal may interrupt the read before any data arrives; that is retried rather than reported. A
// result of 0 means the end of the input.
size_t FileByteSource::Read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw Error("reading '" + path_ + "' failed: " + std::strerror(errno));
  }
}

size_t MemoryByteSource::Read(char* buffer, size_t size) {
  // piece_ caps what a single call returns, so text in memory can arrive in small pieces like a
  // stream. Once bytes_ is used up the result is 0, the same end mark as for a file.
  const size_t n = std::min({size, piece_, bytes_.size()});
  std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

// ---- sources of entries -----------------------------------------------------

SessionReader::SessionReader(ByteSource& source, SessionReadOptions options)
    : source_(source),
      splitter_(options.limits.maxLineBytes),
      parser_(std::move(options)),
      buffer_(kReadPiece) {}

std::optional<SessionEntry> SessionReader::Next() {
  // After an end line nothing more is read or parsed, so text behind it cannot cause an error.
  if (endLine_) return std::nullopt;
  for (;;) {
    LineSplitter::Line line;
    // All lines of a piece are drained before Read overwrites buffer_, which they point into.
    // Testing ended_ only after this loop lets a final line without a newline through.
    while (splitter_.Next(line)) {
      if (std::optional<SessionEntry> e = parser_.Parse(line)) {
        endLine_ = e->kind == SessionEntry::Kind::End;
        return e;
      }
    }
    if (ended_) return std::nullopt;
    const size_t n = source_.Read(buffer_.data(), buffer_.size());
    if (n == 0) {
      ended_ = true;
      splitter_.Finish();
    } else {
      splitter_.Push({buffer_.data(), n});
    }
  }
}

std::optional<SessionEntry> VectorSessionSource::Next() {
  if (next_ >= entries_.size()) return std::nullopt;
  return entries_[next_++];
}

std::optional<double> VectorSessionSource::LastTime() const {
  // An empty session has a known length of zero, which differs from an unknown one. Otherwise the
  // last element is taken, so the entries must be in time order.
  if (entries_.empty()) return 0.0;
  return entries_.back().t;
}

std::optional<SessionEntry> PrefixedSessionSource::Next() {
  // Entries of the prefix are moved out, so each can be given only once.
  if (next_ < first_.size()) return std::move(first_[next_++]);
  return rest_.Next();
}

std::optional<double> PrefixedSessionSource::LastTime() const {
  std::optional<double> rest = rest_.LastTime();
  // Without the time of the rest the total is unknown, even though the prefix is. When both are
  // known the larger counts, as the prefix may reach further.
  if (!rest) return std::nullopt;
  double last = *rest;
  for (const SessionEntry& e : first_) last = std::max(last, e.t);
  return last;
}

bool NamesFile(const SessionEntry& e) {
  return e.kind == SessionEntry::Kind::Command && e.command == "LoadVrm" &&
         e.object == "MainController";
}

// The folder that relative model paths count from: "runs/a.txt" gives "runs", while a bare "a.txt"
// gives an empty folder. Standard input, devices and /proc paths have no meaningful folder, and
// InFolder leaves paths alone when the folder is empty.
std::string SessionFolder(const std::string& path) {
  if (path == "-" || path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0) return {};
  return std::filesystem::path(path).parent_path().string();
}

std::string InFolder(const std::string& path, const std::string& folder) {
  // Empty, absolute and overlong paths are returned as they are; "m.vrm" in "runs" becomes
  // "runs/m.vrm".
  if (path.empty() || folder.empty() || path.size() >= PATH_MAX ||
      std::filesystem::path(path).is_absolute()) {
    return path;
  }
  return (std::filesystem::path(folder) / path).string();
}

std::string FormatSessionEntry(const SessionEntry& e) {
  char number[40];
  // Shortest text that reads back as the same double.
  const auto shortest = [&number](double value) {
    const auto r = std::to_chars(number, number + sizeof number, value);
    return std::string_view(number, static_cast<size_t>(r.ptr - number));
  };
  std::string out = "{\"t\": ";
  out += shortest(e.t);
  switch (e.kind) {
    case SessionEntry::Kind::End:
      out += ", \"end\": true";
      break;
    case SessionEntry::Kind::Screen:
      out += ", \"screen\": [" + std::to_string(e.screenWidth) + ", " +
             std::to_string(e.screenHeight) + "]";
      break;
    case SessionEntry::Kind::Touch: {
      out += ", \"touch\": [";
      for (size_t i = 0; i < e.touches.size(); ++i) {
        const TouchPoint& p = e.touches[i];
        if (i > 0) out += ", ";
        out += "{\"id\": " + std::to_string(p.id) + ", \"phase\": ";
        AppendJsonString(out, p.phase);
        // The float, through the double it reads back from.
        out += ", \"x\": ";
        // Widening is exact, so the text narrows back to the same float: 0.1f is written as
        // 0.10000000149011612.
        out += shortest(static_cast<double>(p.x));
        out += ", \"y\": ";
        out += shortest(static_cast<double>(p.y));
        out += "}";
      }
      out += "]";
      break;
    }
    case SessionEntry::Kind::Command:
      if (e.object != "MainController") {
        out += ", \"object\": ";
        AppendJsonString(out, e.object);
      }
      out += ", \"command\": ";
      AppendJsonString(out, e.command);
      out += ", \"arg\": ";
      AppendJsonString(out, e.arg);
      break;
  }
  out += "}";
  return out;
}

std::vector<SessionEntry> ReadSession(std::string_view text, const SessionReadOptions& options) {
  MemoryByteSource bytes(text);
  SessionReader reader(bytes, options);
  std::vector<SessionEntry> entries;
  while (std::optional<SessionEntry> e = reader.Next()) entries.push_back(std::move(*e));
  return entries;
}

// Reads the whole file ahead of the run. Only regular files qualify, since reading a pipe here
// would take the bytes away from the run itself.
std::optional<double> ScanLastTime(const std::string& path, const SessionLimits& limits) {
  if (path == "-") return std::nullopt;
  try {
    FileByteSource bytes(path);
    if (!bytes.regular()) return std::nullopt;
    SessionReadOptions options;
    options.limits = limits;
    SessionReader reader(bytes, options);
    double last = 0;
    // A malformed line ends the scan but keeps the time reached so far.
    try {
      while (std::optional<SessionEntry> e = reader.Next()) last = e->t;
    } catch (const SessionError&) {
    }
    return last;
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace velto::cli

namespace velto::cli {

std::vector<SessionFileUse> ScanFileUses(const std::string& path,
                                         const SessionReadOptions& options) {
  std::vector<SessionFileUse> uses;
  if (path == "-") return uses;
  try {
    FileByteSource bytes(path);
    if (!bytes.regular()) return uses;
    SessionReadOptions read = options;
    // The first parsed line that is malformed throws out of the loops, and the uses found until
    // then are returned.
    read.keepGoing = false;
    LineSplitter splitter(read.limits.maxLineBytes);
    SessionParser parser(read);
    std::vector<char> buffer(kReadPiece);
    std::set<std::string> seen;
    for (bool ended = false; !ended;) {
      const size_t n = bytes.Read(buffer.data(), buffer.size());
      if (n == 0) {
        ended = true;
        splitter.Finish();
      } else {
        splitter.Push({buffer.data(), n});
      }
      LineSplitter::Line line;
      while (splitter.Next(line)) {
        // The command's name, unless it is written with escapes, which any
        // line with a \u might hold.
        if (line.text.find("LoadVrm") == std::string_view::npos &&
            line.text.find("\\u") == std::string_view::npos) {
          continue;
        }
        const std::optional<SessionEntry> e = parser.Parse(line);
        if (e && e->kind == SessionEntry::Kind::End) return uses;
        if (e && NamesFile(*e) && !e->arg.empty() && seen.insert(e->arg).second) {
          uses.push_back(SessionFileUse{e->line, e->arg});
        }
      }
    }
  } catch (const Error&) {
  }
  return uses;
}

}  // namespace velto::cli
