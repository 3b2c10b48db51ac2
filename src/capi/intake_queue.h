// The C API's command queue: the module's intake queue over the commands a
// host sends (controller/intake_queue.h has the policy). A send copies the
// host's strings into a slot whose buffers stay from one command to the
// next, so a warm queue allocates nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "controller/intake_queue.h"

namespace velto::capi {

// A command as the host hands it over, before it is copied into the queue.
struct CommandView {
  std::string_view object, command, text;
  int landmark = 0;
  size_t Bytes() const { return text.size(); }
};

struct QueuedCommand {
  std::string object, command, text;
  // 0: a command the policy keeps; 1..4: one of the landmark commands.
  int landmark = 0;
  size_t Bytes() const { return text.size(); }

  // Into the buffers the slot has, when they are large enough.
  QueuedCommand& operator=(const CommandView& v) {
    object.assign(v.object);
    command.assign(v.command);
    text.assign(v.text);
    landmark = v.landmark;
    return *this;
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
