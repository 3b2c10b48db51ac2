// Each subcommand of the velto program lives in its own cmd_*.cpp and
// registers itself here, so adding one touches no other file.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace velto::cli {

using AddCommand = std::function<void(CLI::App&)>;

std::vector<AddCommand>& Registry();

struct CommandRegistration {
  explicit CommandRegistration(AddCommand add) { Registry().push_back(std::move(add)); }
};

// --listen ADDR and --record FILE, for the subcommands that take host
// commands live; --listen excludes `source`, the session file's option.
inline void AddListenOptions(CLI::App& sub, CLI::Option* source, std::string& listen,
                             std::string& record, const std::string& recordWhat) {
  CLI::Option* option =
      sub.add_option("--listen", listen,
                     "Take host-command lines live over UDP and TCP at HOST:PORT (loopback "
                     "unless HOST says otherwise; port 0: any free one), until SIGINT or SIGTERM")
          ->excludes(source);
  sub.add_option("--record", record,
                 "With --listen: write " + recordWhat +
                     ", with arrival times, as a session file that replays to the same motion")
      ->needs(option);
}

// --vmc HOST:PORT, the motion out to other avatar apps; `each` says how
// often it is sent.
inline void AddVmcOption(CLI::App& sub, std::string& vmc, const std::string& each) {
  sub.add_option("--vmc", vmc,
                 "Send the avatar's motion to another avatar app in the VMC protocol (OSC over "
                 "UDP) at HOST:PORT, usually port 39539, " +
                     each);
}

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
