/*
 * Packs host commands into fuzz records and back, and supplies the small avatar's options and the
 * temporary files that targets load. Decoding takes any bytes, clamping lengths so that cut input
 * still yields records.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/base/error.h"

namespace velto::fuzz {

std::vector<HostRecord> DecodeHostRecords(const uint8_t* data, size_t size) {
  std::vector<HostRecord> records;
  size_t at = 0;
  while (at < size) {
    HostRecord r;
    r.choice = data[at++];
    size_t length = 0;
    // Missing length bytes count as zero; 05 01 00 gives 5 + 256 = 261.
    for (int i = 0; i < 3 && at < size; ++i) length |= size_t{data[at++]} << (8 * i);
    length = std::min(length, size - at);
    r.text.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
    records.push_back(std::move(r));
  }
  return records;
}

std::string EncodeHostRecord(int command, int frames, std::string_view text) {
  std::string out;
  // Any negative command becomes nibble 15, which command() reads back as -1. Command 3 with 2
  // frames packs to 0x23.
  const int index = command < 0 ? 15 : command;
  out.push_back(static_cast<char>(index | ((frames & 3) << 4)));
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>((text.size() >> (8 * i)) & 0xff));
  out.append(text);
  return out;
}

velto::testing::SampleAvatarOptions SmallAvatarOptions() {
  velto::testing::SampleAvatarOptions o;
  o.ring_segments = 4;
  o.rings_per_bone = 1;
  o.head_segments = 8;
  o.texture_count = 1;
  o.texture_size = 8;
  return o;
}

std::string TempPath(std::string_view name) {
  return (std::filesystem::temp_directory_path() /
          ("velto-fuzz-" + std::to_string(getpid()) + "-" + std::string(name)))
      .string();
}

void WriteBytes(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw Error("cannot write " + path);
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // Closing flushes buffered bytes, so its failure counts as a failed write too; it runs even
  // after a short write.
  if (std::fclose(f) != 0 || !ok) throw Error("cannot write " + path);
}

}  // namespace velto::fuzz
