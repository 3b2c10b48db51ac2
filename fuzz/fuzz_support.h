// What the fuzz targets and their seed writer share: the host-command record
// format, a log sink that drops every line, and the small sample avatar.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/log.h"
#include "testing/sample_avatar.h"

namespace velto::fuzz {

// The twelve host commands, in the order a record's choice byte numbers them.
inline constexpr std::array<std::string_view, 12> kHostCommands = {"ReceiveFaceLandmark",
                                                                   "ReceivePoseLandmark",
                                                                   "ReceiveLeftHandLandmark",
                                                                   "ReceiveRightHandLandmark",
                                                                   "LoadVrm",
                                                                   "SetBackground",
                                                                   "AddImage",
                                                                   "SetHairColor",
                                                                   "SetOrientation",
                                                                   "ViewControlMode",
                                                                   "ResetCameraPosition",
                                                                   "ResetVrmPosition"};
inline constexpr size_t kLoadVrmChoice = 4;

// One host command of a fuzz input:
//   byte 0      choice: low nibble the command (12..15: none, frames only),
//               bits 4-5 the frames run after it (0..3)
//   bytes 1-3   text length, little endian (cut to what is left)
//   text        the command's text; for LoadVrm, the file's bytes
struct HostRecord {
  uint8_t choice = 0;
  std::string text;

  // Index into kHostCommands, or -1 for a frames-only record.
  int command() const { return (choice & 0x0f) < 12 ? (choice & 0x0f) : -1; }
  int frames() const { return (choice >> 4) & 3; }
};

std::vector<HostRecord> DecodeHostRecords(const uint8_t* data, size_t size);
std::string EncodeHostRecord(int command, int frames, std::string_view text);

// Fuzzing logs an error line for every refused input; writing them out
// would cost more than the work itself.
class DropLog : public LogSink {
 public:
  void Write(LogLevel, std::string_view) override {}
};

// A sample avatar small enough to load on every fuzz input.
velto::testing::SampleAvatarOptions SmallAvatarOptions();

// A path in the temporary folder unique to this process.
std::string TempPath(std::string_view name);

void WriteBytes(const std::string& path, const void* data, size_t size);

}  // namespace velto::fuzz
