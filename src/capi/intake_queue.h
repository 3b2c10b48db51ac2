// The C API's command queue: the module's intake queue over the commands a
// host sends (controller/intake_queue.h has the policy). A send copies the
// host's strings into its thread's own command, outside the queue's lock,
// and swaps it into a slot; the buffers go round from one command to the
// next, so a warm queue allocates nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "controller/intake_queue.h"

namespace velto::capi {

struct QueuedCommand {
  std::string object, command, text;
  // 0: a command the policy keeps; 1..4: one of the landmark commands.
  int landmark = 0;
  size_t Bytes() const { return text.size(); }

  // Into the buffers this command has, where they are large enough. A text
  // that is not gets a buffer an eighth larger than itself (not twice the
  // old one): the buffers go round the queue's slots, and a tracker's
  // messages differ in length by a few bytes.
  void Assign(std::string_view o, std::string_view c, std::string_view t, int kind) {
    object.assign(o);
    command.assign(c);
    if (t.size() > text.capacity()) {
      std::string larger;
      larger.reserve(t.size() + t.size() / 8);
      larger.swap(text);
    }
    text.assign(t);
    landmark = kind;
  }
  // Heap bytes only: a short string lives inside the slot.
  size_t Retained() const { return Heap(object) + Heap(command) + Heap(text); }
  void Release() {
    std::string().swap(object);
    std::string().swap(command);
    std::string().swap(text);
  }

 private:
  static size_t Heap(const std::string& s) {
    static const size_t inside = std::string().capacity();
    return s.capacity() > inside ? s.capacity() : 0;
  }
};

using SDKVelto::LandmarkKind;
using IntakeQueue = SDKVelto::IntakeQueue<QueuedCommand>;

}  // namespace velto::capi
