/*
 * Registers the subcommand that generates a sample session and writes it to a file. The parser
 * stores its values straight in the generator's own options, the callback makes the avatar path
 * absolute, and the generated lines are joined into one string that is written in a single call.
 */
#include <filesystem>
#include <iostream>

#include "command.h"
#include "testing/sample_session.h"

namespace velto::cli {
namespace {

const CommandRegistration reg([](CLI::App& app) {
  auto options = std::make_shared<testing::SampleSessionOptions>();
  auto out = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand(
      "make-session", "Write the built-in sample session (head, face, arms and hands moving)");
  sub->add_option("out", *out, "Session file to write (JSON lines)")->required();
  sub->add_option("--avatar", options->avatarPath,
                  "Avatar file the session loads first (written as an absolute path, so that the "
                  "session replays from anywhere)")
      ->check(NotEmpty("a file name"));
  sub->add_option("--seconds", options->seconds, "Length")->check(NumberIn(0, 3600));
  sub->add_option("--rate", options->rate, "Tracker frames per second")->check(NumberIn(1, 240));
  sub->callback([options, out] {
    // A relative path would be taken relative to the session's folder.
    if (!options->avatarPath.empty()) {
      // Resolved against the folder velto is run in. An empty path is left alone, as it means no
      // avatar was named.
      options->avatarPath = std::filesystem::absolute(options->avatarPath).string();
    }
    const auto lines = testing::MakeSampleSession(*options);
    std::string text;
    // The last line gets its newline too. Each element is one command, which is why lines.size()
    // is reported as the number of commands.
    for (const auto& line : lines) text += line + '\n';
    if (const int code = WriteOutputFile(*out, text, std::cerr, "velto make-session")) {
      throw Exit{code};
    }
    std::cout << "wrote " << lines.size() << " commands (" << options->seconds << " s) to " << *out
              << "\n";
  });
});

}  // namespace
}  // namespace velto::cli
