// Files for the tests that run the program: text in and out, and the sample
// avatar and session written to the process's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/output_folder.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"

namespace velto_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The sample avatar, written once a process.
inline const std::string& SampleAvatarFile() {
  static const std::string path = [] {
    const std::string p = ProcessFolder().P("sample.vrm");
    const std::vector<uint8_t> bytes = velto::testing::MakeSampleAvatar();
    WriteFile(p, std::string(bytes.begin(), bytes.end()));
    return p;
  }();
  return path;
}

// The sample session, loading the sample avatar: landmarks of every kind,
// view commands, touches and a screen line.
inline std::string SampleSessionText(double seconds) {
  velto::testing::SampleSessionOptions o;
  o.avatarPath = SampleAvatarFile();
  o.seconds = seconds;
  std::string text;
  for (const std::string& line : velto::testing::MakeSampleSession(o)) text += line + "\n";
  return text;
}

}  // namespace velto_test
