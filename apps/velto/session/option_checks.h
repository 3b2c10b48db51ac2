// Checks of option values that every subcommand shares, as CLI11 validators,
// so that a bad value is a usage error (exit code 2) naming it before
// anything runs: numbers finite and in range, frame sizes, texts that must
// not be empty where leaving the option out is what turns it off.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace velto::cli {

// A finite number in [low, high]. CLI::Range lets NaN through (every
// comparison with it is false), and the conversion takes "inf" and "nan".
CLI::Validator NumberIn(double low, double high);
// Any finite number, for options whose range is checked later; "1e999" is
// refused as given, not as the infinity it would become.
CLI::Validator FiniteNumber();

struct FrameSize {
  int width = 0;
  int height = 0;
};

// "720x1280": two whole numbers, each 1 to maxSide, and nothing else.
std::optional<FrameSize> ParseFrameSize(std::string_view text, int maxSide);
CLI::Validator FrameSizeText(int maxSide);

// Refuses an empty value; `wanted` says what to give instead.
CLI::Validator NotEmpty(const std::string& wanted);

// A message of the platform's ("No file at 'x'") as the program words its
// own after "velto COMMAND: ": a leading capital of an ordinary word in lower
// case ("no file at 'x'"); names such as "VRM" or "GLFW" stay.
std::string Clause(std::string message);

// Empty when the folder that is to hold a file to be written (`path`'s)
// exists; else why not, naming the folder. Nothing is made.
std::string MissingFolder(const std::string& path);

// Writes all of bytes to fd, through short writes and interruptions: 0, or
// the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes);

// Writes a whole output file, telling `program: why` on err when it fails:
// returns 0, 2 when the file cannot be made (a usage error, as an input that
// cannot be opened is), or 1 when writing it failed (a full disk), in which
// case a regular file left half written is removed.
int WriteOutputFile(const std::string& path, std::string_view bytes, std::ostream& err,
                    const std::string& program);

}  // namespace velto::cli
