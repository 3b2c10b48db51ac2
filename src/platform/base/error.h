// The one failure type of velto. Anything that cannot go on throws it with a
// message a user can act on; the loop catches it around each host command
// and each fixed step, logs it, and carries on.
#pragma once

#include <stdexcept>
#include <string>

namespace velto {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace velto
