// Zip archives for the face model tests, written as zip tools write them:
// stored entries, each a local header and its data, then the central
// directory and its end record.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velto_test {

inline uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Offsets of the fields a test corrupts.
struct ZipLayout {
  size_t end = 0;                 // the end record
  std::vector<size_t> directory;  // each entry's directory record
  std::vector<size_t> local;      // each entry's local header
};

inline std::string ZipArchive(const std::vector<std::pair<std::string, std::string>>& files,
                              const std::string& comment = "", ZipLayout* layout = nullptr) {
  const auto u16 = [](std::string& s, size_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  const auto u32 = [&u16](std::string& s, size_t v) {
    u16(s, v & 0xFFFF);
    u16(s, (v >> 16) & 0xFFFF);
  };
  ZipLayout at;
  std::string out, directory;
  for (const auto& file : files) {
    const std::string &name = file.first, &data = file.second;
    // What the local header and the directory record share: no flags,
    // stored, 1980-01-01, the checksum, the sizes and the name's length.
    const auto common = [&, crc = Crc32(data)](std::string& s) {
      u16(s, 0);
      u16(s, 0);
      u16(s, 0);
      u16(s, 0x21);
      u32(s, crc);
      u32(s, data.size());
      u32(s, data.size());
      u16(s, name.size());
      u16(s, 0);  // extra
    };
    at.local.push_back(out.size());
    at.directory.push_back(directory.size());
    u32(out, 0x04034b50);
    u16(out, 20);  // version 2.0 needed
    common(out);
    out += name;
    out += data;
    u32(directory, 0x02014b50);
    u16(directory, 20);  // made by
    u16(directory, 20);  // needed
    common(directory);
    u16(directory, 0);  // comment
    u16(directory, 0);  // disk
    u16(directory, 0);  // internal attributes
    u32(directory, 0);  // external attributes
    u32(directory, at.local.back());
    directory += name;
  }
  const size_t directoryAt = out.size();
  for (size_t& d : at.directory) d += directoryAt;
  out += directory;
  at.end = out.size();
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, files.size());
  u16(out, files.size());
  u32(out, directory.size());
  u32(out, directoryAt);
  u16(out, comment.size());
  out += comment;
  if (layout) *layout = at;
  return out;
}

// A face landmarker bundle's three names, holding `data` each: it passes
// velto's check, and is no model.
inline std::string FakeFaceModel(const std::string& data = "not a model") {
  return ZipArchive({{"face_detector.tflite", data},
                     {"face_landmarks_detector.tflite", data},
                     {"face_blendshapes.tflite", data}});
}

}  // namespace velto_test
