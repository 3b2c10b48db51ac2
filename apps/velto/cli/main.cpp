#include <exception>
#include <iostream>

#include "command.h"
#include "platform/base/json.h"

namespace velto::cli {
std::vector<AddCommand>& Registry() {
  static std::vector<AddCommand> commands;
  return commands;
}
}  // namespace velto::cli

int main(int argc, char** argv) {
  CLI::App app{"velto: tracker landmarks in, a moving avatar out"};
  // The JSON kernel too: which one the CPU got shows in every log that
  // starts with the version.
  app.set_version_flag("--version", [] {
    return std::string("velto ") + VELTO_VERSION + "\nhost commands parsed by simdjson " +
           std::to_string(simdjson::SIMDJSON_VERSION_MAJOR) + "." +
           std::to_string(simdjson::SIMDJSON_VERSION_MINOR) + "." +
           std::to_string(simdjson::SIMDJSON_VERSION_REVISION) + ", " +
           std::string(velto::JsonReader::Kernel()) + " kernel";
  });
  app.require_subcommand(1);
  for (auto& add : velto::cli::Registry()) add(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with 0; every usage error is 2, as
    // the commands' own checks of their arguments are.
    return app.exit(e) == 0 ? 0 : 2;
  } catch (const velto::cli::Exit& e) {
    return e.code;
  } catch (const std::exception& e) {
    std::cerr << "velto: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
