// Each subcommand of the velto program lives in its own cmd_*.cpp and
// registers itself here, so adding one touches no other file.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

namespace velto::cli {

using AddCommand = std::function<void(CLI::App&)>;

std::vector<AddCommand>& Registry();

struct CommandRegistration {
  explicit CommandRegistration(AddCommand add) { Registry().push_back(std::move(add)); }
};

// A subcommand's callback throws this to end the program with a code after
// printing its own message.
struct Exit {
  int code;
};

// --no-secondary-motion, for the commands that run the module: sets *off.
inline void AddSecondaryMotionFlag(CLI::App& command, bool& off) {
  command.add_flag("--no-secondary-motion", off,
                   "Hold spring bones and node constraints at their rest pose");
}

}  // namespace velto::cli
