/*
 * Reads a session from a stream, one JSON object a line, into entries checked for time, kind and
 * order. ReadSession drives the loop: it skips blank lines, applies the size and count limits, has
 * ReadEntry parse the rest, and then checks each time against the last accepted one. The helpers
 * report a bad line by throwing Error, which ReadSession catches in one place to add the line
 * number and either rethrow or record a warning.
 */
#include "session.h"

#include <cmath>
#include <limits>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/scene/input.h"

namespace velto::cli {

namespace {

// The first character that is not a space, tab or carriage return decides, so an indented '#' line
// is a comment too, and an empty line in a CRLF file counts as blank.
bool IsBlank(const std::string& s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r') return c == '#';
  }
  return true;
}

double ReadNumber(const JsonValue& v, const char* what) {
  double d;
  if (!v.IsPresent() || v.element().get_double().get(d) != simdjson::SUCCESS) {
    throw Error(std::string("\"") + what + "\" must be a number");
  }
  return d;
}

// `required` guards only against an absent key: a present value for which AsText gives nothing
// still becomes empty text, so ReadEntry tests the command for emptiness itself.
std::string ReadString(const JsonObject& o, const char* key, bool required) {
  JsonValue v = o.Get(key);
  if (!v.IsPresent()) {
    if (required) throw Error(std::string("missing \"") + key + "\"");
    return {};
  }
  std::optional<std::string> s = v.AsText();
  return s ? *s : std::string();
}

SessionEntry ReadEntry(JsonReader& reader, const std::string& text, const SessionLimits& limits) {
  JsonObject o = reader.Parse(text);
  SessionEntry e;
  e.t = ReadNumber(o.Get("t"), "t");
  if (!std::isfinite(e.t) || e.t < 0 || e.t > limits.maxTime) {
    throw Error("\"t\" must be between 0 and " + std::to_string(limits.maxTime) + " seconds");
  }
  // The kinds are tried in a fixed order: an object with both "screen" and "touch" is read as a
  // screen entry, and its other keys are ignored.
  if (o.Has("screen")) {
    e.kind = SessionEntry::Kind::Screen;
    JsonList size = o.GetList("screen");
    if (size.size() != 2) throw Error("\"screen\" must be [width, height]");
    e.screenWidth = size.At(0).AsInt();
    e.screenHeight = size.At(1).AsInt();
    if (e.screenWidth <= 0 || e.screenHeight <= 0) throw Error("screen sides must be positive");
    return e;
  }
  if (o.Has("touch")) {
    e.kind = SessionEntry::Kind::Touch;
    for (JsonValue v : o.GetList("touch")) {
      JsonObject t = v.AsObject();
      TouchPoint p;
      p.id = t.GetInt("id");
      p.phase = ReadString(t, "phase", true);
      // ApplySessionEntry dereferences ParseTouchPhase's result unchecked, so an unknown phase has
      // to be refused here.
      if (!ParseTouchPhase(p.phase)) {
        throw Error("touch phase '" + p.phase +
                    "' is not one of began, moved, stationary, ended, cancelled");
      }
      p.x = t.GetFloat("x");
      p.y = t.GetFloat("y");
      e.touches.push_back(std::move(p));
    }
    return e;
  }
  e.command = ReadString(o, "command", true);
  if (e.command.empty()) throw Error("\"command\" is empty");
  e.arg = ReadString(o, "arg", false);
  if (o.Has("object")) e.object = ReadString(o, "object", true);
  return e;
}

}  // namespace

std::vector<SessionEntry> ReadSession(std::istream& in, bool keepGoing,
                                      std::vector<std::string>* warnings,
                                      const SessionLimits& limits) {
  JsonLimits jl;
  jl.maxTextBytes = limits.maxLineBytes;
  JsonReader reader(jl);
  std::vector<SessionEntry> entries;
  std::string text;
  size_t line = 0;
  double lastT = 0;
  while (std::getline(in, text)) {
    ++line;
    if (IsBlank(text)) continue;
    try {
      if (text.size() > limits.maxLineBytes) {
        throw Error("longer than " + std::to_string(limits.maxLineBytes) + " bytes");
      }
      if (entries.size() >= limits.maxEntries) {
        throw Error("more than " + std::to_string(limits.maxEntries) + " entries");
      }
      SessionEntry e = ReadEntry(reader, text, limits);
      // Only accepted entries move lastT. With keepGoing and times 1.0, 0.5, 0.8, 1.2, both 0.5
      // and 0.8 are skipped, being earlier than 1.0, and 1.2 is kept.
      if (e.t < lastT) throw Error("\"t\" goes back in time");
      e.line = line;
      lastT = e.t;
      entries.push_back(std::move(e));
    } catch (const Error& err) {
      std::string message = "line " + std::to_string(line) + ": " + err.what();
      if (!keepGoing) throw Error(message);
      if (warnings) warnings->push_back(message);
    }
  }
  // getline ends the loop at the end of the input and on a read error alike; bad() tells the error
  // apart, and keepGoing does not excuse it.
  if (in.bad()) throw Error("reading the session failed");
  return entries;
}

}  // namespace velto::cli
