// A fresh folder for each test that writes files, and stand-in programs
// (shell scripts) made in it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velto_test {

class OutputFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::path(::testing::TempDir()) /
          ("velto_out_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string P(const std::string& name) const { return (dir / name).string(); }

  // An executable shell script named name in the test's folder.
  std::string Program(const std::string& name, const std::string& body) const {
    const std::string path = P(name);
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  std::filesystem::path dir;
};

// A stand-in video program that keeps the raw frames as the "video" (in its
// last argument, where ffmpeg writes), so a test sees exactly what was sent.
constexpr const char* kKeepRawFrames = "for a; do out=$a; done\nexec cat > \"$out\"\n";

}  // namespace velto_test
