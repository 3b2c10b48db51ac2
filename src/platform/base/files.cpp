#include "platform/base/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/base/error.h"

namespace velto {

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::vector<uint8_t> ReadFile(const std::string& path, size_t maxBytes) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (path.empty() || !std::filesystem::exists(status)) throw Error("No file at '" + path + "'");
  if (!std::filesystem::is_regular_file(status))
    throw Error("'" + path + "' is not a regular file");

  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw Error("Cannot open '" + path + "': " + std::strerror(errno));
  // The size of the open file, so a file swapped after the check is caught too.
  if (std::fseek(f.get(), 0, SEEK_END) != 0) throw Error("Cannot read '" + path + "'");
  long size = std::ftell(f.get());
  if (size < 0) throw Error("Cannot read '" + path + "': " + std::strerror(errno));
  if (static_cast<unsigned long>(size) > maxBytes) {
    throw Error("'" + path + "' is too large: " + std::to_string(size) + " bytes, the limit is " +
                std::to_string(maxBytes));
  }
  std::rewind(f.get());
  std::vector<uint8_t> data(static_cast<size_t>(size));
  size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), f.get());
  if (got != data.size() || std::ferror(f.get())) {
    throw Error("Cannot read '" + path + "': read " + std::to_string(got) + " of " +
                std::to_string(data.size()) + " bytes");
  }
  return data;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw Error("Cannot write '" + path + "': " + std::strerror(errno));
  int err = 0;
  if (size > 0 && std::fwrite(data, 1, size, f) != size) err = errno;
  if (std::fflush(f) != 0 && err == 0) err = errno;
  if (std::fclose(f) != 0 && err == 0) err = errno;
  if (err == 0) return;
  // Only a regular file: a device such as /dev/full must stay.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
  throw Error("Writing '" + path + "' failed: " + std::strerror(err));
}

}  // namespace velto
