/*
 * Runs the velto program's make-avatar and inspect commands and checks exit codes and printed
 * report: inspect gives 0 for an avatar that loads, 1 for a file that does not, 2 for a path that
 * does not exist.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "program.h"
#include "support/output_folder.h"

namespace {

using velto_test::RunVelto;

TEST(AvatarCommands, AMadeAvatarInspectsAsLoadable) {
  const velto_test::TempFolder folder;
  const std::string path = folder.P("made.vrm");
  std::string out;
  ASSERT_EQ(RunVelto("make-avatar " + path, &out), 0) << out;
  out.clear();
  EXPECT_EQ(RunVelto("inspect " + path, &out), 0) << out;
  EXPECT_NE(out.find("humanoid bones: 55 of 55"), std::string::npos) << out;
  EXPECT_NE(out.find("loads: yes"), std::string::npos) << out;
}

TEST(AvatarCommands, InspectSaysWhyAFileWouldNotLoad) {
  const velto_test::TempFolder folder;
  const std::string path = folder.P("garbage.vrm");
  // The temporary stream closes at the end of this statement, so the text is written out before
  // inspect opens the file.
  std::ofstream(path) << "this is no avatar";
  std::string out;
  EXPECT_EQ(RunVelto("inspect " + path, &out), 1) << out;
  EXPECT_NE(out.find("loads: no"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(RunVelto("inspect /no/such/avatar.vrm", &out), 2) << out;
}

}  // namespace
