/*
 * Builds the command line from the registered functions, parses it and turns what is thrown on the
 * way into the exit status.
 */
#include <exception>
#include <iostream>

#include "command.h"

namespace velto::cli {
std::vector<AddCommand>& Registry() {
  // Built at the first call, so registrations during static initialization find it in whatever
  // order they run.
  static std::vector<AddCommand> commands;
  return commands;
}
}  // namespace velto::cli

int main(int argc, char** argv) {
  CLI::App app{"velto: tracker landmarks in, a moving avatar out"};
  app.set_version_flag("--version", std::string("velto ") + VELTO_VERSION);
  app.require_subcommand(1);
  for (auto& add : velto::cli::Registry()) add(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const velto::cli::Exit& e) {
    return e.code;
  } catch (const std::exception& e) {
    std::cerr << "velto: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
