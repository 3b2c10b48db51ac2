/*
 * Generates the sample session in memory and writes it as text, one command a line, with exit code
 * 2 if the file cannot be opened or written.
 */
#include <fstream>
#include <iostream>

#include "command.h"
#include "testing/sample_session.h"

namespace velto::cli {
namespace {

// The options are bound directly to the generator's own struct, so its defaults apply to whatever
// is not given. Both shared pointers are captured by the callback to outlive this lambda.
const CommandRegistration reg([](CLI::App& app) {
  auto options = std::make_shared<testing::SampleSessionOptions>();
  auto out = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand(
      "make-session", "Write the built-in sample session (head, face, arms and hands moving)");
  sub->add_option("out", *out, "Session file to write (JSON lines)")->required();
  sub->add_option("--avatar", options->avatarPath, "Avatar file the session loads first");
  sub->add_option("--seconds", options->seconds, "Length")->check(CLI::Range(0.0, 3600.0));
  sub->add_option("--rate", options->rate, "Tracker frames per second")
      ->check(CLI::Range(1.0, 240.0));
  sub->callback([options, out] {
    std::ofstream f(*out, std::ios::binary);
    // Checked before the session is generated, so a bad path fails at once.
    if (!f) {
      std::cerr << "velto make-session: cannot write '" << *out << "'\n";
      throw Exit{2};
    }
    const auto lines = testing::MakeSampleSession(*options);
    for (const auto& line : lines) f << line << '\n';
    // Flushing pushes the last buffered lines out, and an error from an earlier line is still set
    // in the stream, so this one test covers the whole loop.
    if (!f.flush()) {
      std::cerr << "velto make-session: writing '" << *out << "' failed\n";
      throw Exit{2};
    }
    std::cout << "wrote " << lines.size() << " commands (" << options->seconds << " s) to " << *out
              << "\n";
  });
});

}  // namespace
}  // namespace velto::cli
