// Folders for what tests write, removed with all they hold when they go, so
// that a run leaves nothing in the temporary folder; and stand-in programs
// (shell scripts) made in them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace velto_test {

// A fresh folder in the tests' temporary folder, named for the process, the
// running test (unless `ofTest` is false) and `name`.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name = "", bool ofTest = true) : owner_(getpid()) {
    static std::atomic<int> made{0};
    std::string test;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (ofTest && info) test = std::string("_") + info->test_suite_name() + "_" + info->name();
    std::string leaf = "velto_" + std::to_string(owner_) + "_" + std::to_string(made++) + test +
                       (name.empty() ? "" : "_" + name);
    // Parameterised tests' names hold slashes.
    for (char& c : leaf) {
      if (c == '/') c = '_';
    }
    dir_ = std::filesystem::path(::testing::TempDir()) / leaf;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~TempFolder() {
    // A forked child that exits normally must not take its parent's folder.
    if (getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

 private:
  pid_t owner_;
  std::filesystem::path dir_;
};

// The process's own folder, removed when it exits: for what is written once
// a process and shared by its tests.
inline const TempFolder& ProcessFolder() {
  static const TempFolder folder("process", false);
  return folder;
}

// The running test's own folder, made when it first asks: removed when a
// later test of the process asks for its own, or when the process exits.
inline const TempFolder& TestFolder() {
  static std::unique_ptr<TempFolder> folder;
  static const ::testing::TestInfo* of = nullptr;
  const ::testing::TestInfo* now = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!folder || now != of) {
    folder.reset();
    folder = std::make_unique<TempFolder>();
    of = now;
  }
  return *folder;
}

// A fresh folder for each test that writes files.
class OutputFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    dir = folder_->path();
  }
  void TearDown() override { folder_.reset(); }
  std::string P(const std::string& name) const { return (dir / name).string(); }

  // An executable shell script named name in the test's folder.
  std::string Program(const std::string& name, const std::string& body) const {
    const std::string path = P(name);
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  std::filesystem::path dir;

 private:
  std::unique_ptr<TempFolder> folder_;
};

// A stand-in video program that keeps the raw frames as the "video" (in its
// last argument, where ffmpeg writes), so a test sees exactly what was sent.
constexpr const char* kKeepRawFrames = "for a; do out=$a; done\nexec cat > \"$out\"\n";

}  // namespace velto_test
