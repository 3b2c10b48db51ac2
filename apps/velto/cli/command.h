// Each subcommand of the velto program lives in its own cmd_*.cpp and
// registers itself here, so adding one touches no other file.
#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "option_checks.h"
#include "platform/base/error.h"
#include "platform/scene/motion_config.h"

namespace velto::cli {

using AddCommand = std::function<void(CLI::App&)>;

std::vector<AddCommand>& Registry();

struct CommandRegistration {
  explicit CommandRegistration(AddCommand add) { Registry().push_back(std::move(add)); }
};

// --listen ADDR, --record FILE and --idle-timeout S, for the subcommands
// that take host commands live; --listen excludes `source`, the session
// file's option.
inline void AddListenOptions(CLI::App& sub, CLI::Option* source, std::string& listen,
                             std::string& record, double& idleTimeout,
                             const std::string& recordWhat) {
  CLI::Option* option =
      sub.add_option("--listen", listen,
                     "Take host-command lines live over UDP and TCP at HOST:PORT (loopback "
                     "unless HOST says otherwise; port 0: any free one), until SIGINT or SIGTERM")
          ->excludes(source)
          ->check(NotEmpty("HOST:PORT"));
  sub.add_option("--record", record,
                 "With --listen: write " + recordWhat +
                     ", with arrival times, as a session file that replays to the same motion")
      ->needs(option)
      ->check(NotEmpty("a file name"));
  sub.add_option("--idle-timeout", idleTimeout,
                 "With --listen: close a TCP connection that sends no whole line for S seconds "
                 "(default 30, at most a day; 0: never), so that silent ones cannot hold every slot")
      ->type_name("S")
      ->check(NumberIn(0, 86400))
      ->needs(option);
}

// --vmc HOST:PORT, the motion out to other avatar apps; `each` says how
// often it is sent.
inline void AddVmcOption(CLI::App& sub, std::string& vmc, const std::string& each) {
  sub.add_option("--vmc", vmc,
                 "Send the avatar's motion to another avatar app in the VMC protocol (OSC over "
                 "UDP) at HOST:PORT, usually port 39539, " +
                     each)
      ->check(NotEmpty("HOST:PORT"));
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

// The motion-quality options (motion_config.h), all off unless asked for:
// --filter, --filter-face/-pose/-hand MIN_CUTOFF,BETA,D_CUTOFF (each implies
// --filter), --reject-jumps, --max-speed FACE,POSE,HAND (implies it),
// --ease-on-loss, --loss-timeout, --loss-ease, --resume-speed (each implies
// it).
inline void AddMotionQualityOptions(CLI::App& command, MotionQualityConfig& m) {
  command.add_flag("--filter", m.filter,
                   "Smooth landmark coordinates with the One Euro filter before solving");
  auto params = [&command, &m](const std::string& name, OneEuroParams& p, const char* what) {
    command
        .add_option_function<std::vector<double>>(
            "--filter-" + name,
            [&m, &p](const std::vector<double>& v) {
              p = OneEuroParams{v[0], v[1], v[2]};
              m.filter = true;
            },
            std::string("The filter's minimum cutoff (Hz), speed coefficient and derivative "
                        "cutoff (Hz) for ") +
                what + "; implies --filter")
        ->expected(3)
        ->delimiter(',')
        ->type_name("MIN,BETA,DCUT")
        ->check(FiniteNumber());
  };
  params("face", m.faceFilter, "face points");
  params("pose", m.poseFilter, "pose world points");
  params("hand", m.handFilter, "hand points");
  command.add_flag("--reject-jumps", m.rejectJumps,
                   "Hold back, for one message, a landmark that jumps faster than plausible");
  command
      .add_option_function<std::vector<double>>(
          "--max-speed",
          [&m](const std::vector<double>& v) {
            m.faceMaxSpeed = v[0];
            m.poseMaxSpeed = v[1];
            m.handMaxSpeed = v[2];
            m.rejectJumps = true;
          },
          "Plausible landmark speeds for --reject-jumps: face and hand in image units per "
          "second, pose in metres per second; implies --reject-jumps")
      ->expected(3)
      ->delimiter(',')
      ->type_name("FACE,POSE,HAND")
      ->check(FiniteNumber());
  command.add_flag("--ease-on-loss", m.lossEasing,
                   "Ease to the rest pose when a channel's landmarks stop, and back when they "
                   "return");
  auto seconds = [&command, &m](const std::string& name, double& value, const std::string& what) {
    command
        .add_option_function<double>(
            name,
            [&m, &value](double v) {
              value = v;
              m.lossEasing = true;
            },
            what + "; implies --ease-on-loss")
        ->type_name("NUMBER")
        ->check(FiniteNumber());
  };
  seconds("--loss-timeout", m.lossTimeout, "Seconds without landmarks before easing to rest");
  seconds("--loss-ease", m.lossEaseSeconds, "Seconds the easing to rest takes");
  seconds("--resume-speed", m.resumeSpeed,
          "Degrees per second at most while catching up once landmarks return");
}

// False, with a message on standard error, for an option out of range.
inline bool CheckMotionQualityOptions(const MotionQualityConfig& m, const std::string& program) {
  try {
    CheckMotionQualityConfig(m);
    return true;
  } catch (const Error& e) {
    std::cerr << program << ": " << e.what() << "\n";
    return false;
  }
}

}  // namespace velto::cli
