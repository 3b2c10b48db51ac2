// velto send: a session file to a live listener (velto replay --listen,
// velto view --listen) in real time, as a host tracker would send it.
#include <iostream>
#include <memory>

#include "command.h"
#include "live_sender.h"
#include "session.h"
#include "stop_signal.h"

namespace velto::cli {
namespace {

struct SendArgs {
  std::string session;
  SendOptions options;
  // Bound only so that --tcp can exclude --udp. The sending depends on options.tcp alone, and
  // false there means datagrams.
  bool udp = false;
};

// Takes args by non-const reference because the stop signal and the warning stream are put into
// its options here. The stop pointer refers to a local, so it is valid only until this function
// returns.
int RunSend(SendArgs& args) {
  StopSignal stop;
  args.options.stop = &stop;
  args.options.warnings = &std::cerr;
  SendResult r;
  try {
    // Both kinds of failure give exit code 2, but only a session error is reported with the
    // session's name in front.
    r = SendSession(args.session, args.options);
  } catch (const SessionError& e) {
    std::cerr << "velto send: " << args.session << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "velto send: " << Clause(e.what()) << "\n";
    return 2;
  }
  std::cout << "sent: " << r.sent << " lines over " << (args.options.tcp ? "tcp" : "udp") << " to "
            << args.options.to << " in " << r.seconds << " s";
  if (args.options.loop) std::cout << " (" << r.rounds << " rounds)";
  std::cout << "\n";
  if (r.skipped > 0) std::cout << "not sent: " << r.skipped << " lines too long for a datagram\n";
  // Lines too long for a datagram do not end the run, but they make it a failure: 98 lines sent
  // and 2 skipped give exit code 1.
  return r.skipped == 0 ? 0 : 1;
}

const CommandRegistration reg([](CLI::App& app) {
  auto args = std::make_shared<SendArgs>();
  CLI::App* sub = app.add_subcommand(
      "send", "Stream a session file to a live listener in real time, as a host tracker would");
  sub->add_option("session", args->session, "Session file (JSON lines; - reads standard input)")
      ->required();
  sub->add_option("--to", args->options.to,
                  "Where: HOST:PORT (loopback unless HOST says otherwise)")
      ->required();
  CLI::Option* udp = sub->add_flag("--udp", args->udp, "One line a datagram (the default)");
  sub->add_flag("--tcp", args->options.tcp, "One connection, a line ended by a newline")
      ->excludes(udp);
  sub->add_option("--speed", args->options.speed, "Time scale: 2 sends twice as fast")
      ->check(NumberIn(0.001, 1000));
  sub->add_flag("--loop", args->options.loop,
                "Start over at the end, until SIGINT or SIGTERM (a regular file only)");
  sub->callback([args] {
    // Runs after parsing, when every option is in args. Zero returns normally, and any other code
    // leaves as an Exit.
    int code = RunSend(*args);
    if (code != 0) throw Exit{code};
  });
});

}  // namespace
}  // namespace velto::cli
