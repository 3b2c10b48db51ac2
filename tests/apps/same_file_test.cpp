// When two of a run's files are one file: through links, and by path for
// outputs that do not exist yet.
#include "same_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/output_folder.h"

namespace velto::cli {
namespace {

namespace fs = std::filesystem;

class SameFile : public velto_test::OutputFolderTest {};

TEST_F(SameFile, LinksAndPathsOfFilesNotYetMadeAreSeenThrough) {
  std::ofstream(P("x")) << "x";
  std::ofstream(P("other")) << "o";
  fs::create_hard_link(P("x"), P("hard"));
  fs::create_symlink(P("x"), P("soft"));
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  fs::create_symlink("new", P("dangling"));  // relative, to a file not made yet
  enum Kind { In, Out, InOut };
  const struct {
    Kind a;
    std::string pathA;
    Kind b;
    std::string pathB;
    bool clash;
  } cases[] = {
      {Out, P("x"), In, P("x"), true},
      {Out, P("hard"), In, P("x"), true},
      {In, P("x"), Out, P("soft"), true},
      {Out, P("new"), Out, P("real/../new"), true},
      {Out, P("dangling"), Out, P("new"), true},
      {Out, P("linked/new"), Out, P("real/new"), true},
      {InOut, P("x"), In, P("soft"), true},
      {Out, P("new"), In, P("x"), false},
      {Out, P("other"), In, P("x"), false},
      {In, P("x"), In, P("hard"), false},
      {Out, "/dev/null", Out, "/dev/null", false},
  };
  for (const auto& c : cases) {
    FileRoles files;
    const auto add = [&files](Kind kind, const std::string& role, const std::string& path) {
      if (kind == In) files.Input(role, path);
      if (kind == Out) files.Output(role, path);
      if (kind == InOut) files.InputOutput(role, path);
    };
    add(c.a, "a", c.pathA);
    add(c.b, "b", c.pathB);
    EXPECT_EQ(!files.Clash().empty(), c.clash)
        << c.pathA << " / " << c.pathB << ": " << files.Clash();
  }
  // A file both read and written by one role is no clash with itself.
  FileRoles store;
  store.InputOutput("--preferences", P("x"));
  EXPECT_EQ(store.Clash(), "");
  // A later path is asked after an output: its role is told.
  FileRoles run;
  run.Input("the session", P("other"));
  run.Output("--dump", P("soft"));
  EXPECT_EQ(run.OutputAt(P("hard")), "--dump '" + P("soft") + "'");
  EXPECT_EQ(run.OutputAt(P("other")), "");
}

}  // namespace
}  // namespace velto::cli
