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

}  // namespace velto::cli
