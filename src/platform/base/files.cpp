#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/base/error.h"

namespace velto {

namespace {

// Closes the descriptor when the read ends, however it ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::vector<uint8_t> ReadFile(const std::string& path, size_t maxBytes) {
  if (path.empty()) throw Error("No file at ''");
  // Non-blocking, so that opening a FIFO does not wait for a writer; every
  // check below is on what was opened, so a path swapped after the open
  // cannot slip a device or a larger file past them.
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) throw Error("No file at '" + path + "'");
    throw Error("Cannot open '" + path + "': " + std::strerror(err));
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    throw Error("Cannot read '" + path + "': " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw Error("'" + path + "' is not a regular file");
  const auto size = static_cast<unsigned long long>(st.st_size);
  if (size > maxBytes) {
    throw Error("'" + path + "' is too large: " + std::to_string(size) + " bytes, the limit is " +
                std::to_string(maxBytes));
  }
  std::vector<uint8_t> data(static_cast<size_t>(size));
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("Cannot read '" + path + "': " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // A file that shrank while it was read; one that grew is read as it was.
  if (got != data.size()) {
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
