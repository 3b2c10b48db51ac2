/*
 * Checks option values before a command runs and writes its output files. The validators follow
 * CLI11's convention that an empty string accepts the value and any other text is the reason for
 * refusing it. They keep their limits by value in the lambdas, and share small parsers that return
 * either a result or a reason. The file helpers work on POSIX descriptors and report failure
 * through errno values and exit codes.
 */
#include "option_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace velto::cli {

namespace {

// 0.001, 1e+06: as a person writes them.
std::string FormatNumber(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Nine digits at most keep the value at or below 999999999, which fits a 32-bit int, so from_chars
// cannot overflow and its result needs no check. Signs and spaces are refused; leading zeros pass,
// so "0720" is 720.
std::optional<int> ReadSide(std::string_view text, int maxSide) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < 1 || value > maxSide) return std::nullopt;
  return value;
}

// Empty for a finite number, else why not.
std::string NotFinite(const std::string& input, double& value) {
  if (!CLI::detail::lexical_cast(input, value)) return "'" + input + "' is not a number";
  if (!std::isfinite(value)) return input + " is not a finite number";
  return {};
}

}  // namespace

CLI::Validator NumberIn(double low, double high) {
  const std::string range = "[" + FormatNumber(low) + ", " + FormatNumber(high) + "]";
  return CLI::Validator(
      [low, high, range](std::string& input) -> std::string {
        double value = 0;
        // The finiteness check has to come first: NaN would pass both comparisons below.
        if (std::string why = NotFinite(input, value); !why.empty()) return why;
        if (value < low || value > high) return input + " is outside " + range;
        return {};
      },
      "NUMBER in " + range);
}

CLI::Validator FiniteNumber() {
  return CLI::Validator(
      [](std::string& input) -> std::string {
        double value = 0;
        return NotFinite(input, value);
      },
      "");
}

std::optional<FrameSize> ParseFrameSize(std::string_view text, int maxSide) {
  // Splitting at the first 'x' is enough: "720x1280" gives "720" and "1280", while "720x1280x3"
  // leaves "1280x3", which ReadSide refuses for its 'x'.
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const std::optional<int> w = ReadSide(text.substr(0, x), maxSide);
  const std::optional<int> h = ReadSide(text.substr(x + 1), maxSide);
  if (!w || !h) return std::nullopt;
  return FrameSize{*w, *h};
}

CLI::Validator FrameSizeText(int maxSide) {
  return CLI::Validator(
      [maxSide](std::string& input) -> std::string {
        if (ParseFrameSize(input, maxSide)) return {};
        return "'" + input + "' is not WIDTHxHEIGHT with each side 1 to " +
               std::to_string(maxSide) + " pixels, e.g. 720x1280";
      },
      "WIDTHxHEIGHT");
}

CLI::Validator NotEmpty(const std::string& wanted) {
  return CLI::Validator(
      [wanted](std::string& input) -> std::string {
        return input.empty() ? "empty; give " + wanted + ", or leave the option out" : "";
      },
      "");
}

std::string Clause(std::string message) {
  // The casts matter where char is signed: passing a negative value other than EOF to the ctype
  // functions is undefined, and UTF-8 bytes would be negative.
  const auto upper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
  const auto lower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
  // The second letter decides: "No file" becomes "no file", while "VRM" stays, and so does "A
  // file", whose second character is a space.
  if (message.size() >= 2 && upper(message[0]) && lower(message[1])) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  return message;
}

std::string MissingFolder(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare name such as "out.bin" has no parent part and goes to the current folder, so there is
  // nothing to look up.
  if (folder.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  return "no folder '" + folder.string() + "' to hold '" + path + "' (velto makes none)";
}

int WriteAll(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is tried again from the same offset; a short one advances `done` by
    // what was taken.
    if (n < 0 && errno != EINTR) return errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  return 0;
}

int WriteOutputFile(const std::string& path, std::string_view bytes, std::ostream& err,
                    const std::string& program) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    err << program << ": cannot write '" << path << "': " << std::strerror(errno) << "\n";
    return 2;
  }
  int error = WriteAll(fd, bytes);
  struct stat st {};
  // This needs the descriptor, so it comes before close. Only a regular file may be unlinked on
  // failure: a path such as /dev/stdout or a named pipe must stay.
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // close can report a delayed write error, so it counts as a failure, but an earlier error is
  // kept as the cause.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return 0;
  if (regular) unlink(path.c_str());
  err << program << ": writing '" << path << "' failed: " << std::strerror(error) << "\n";
  return 1;
}

}  // namespace velto::cli
