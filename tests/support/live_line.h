// The live: line a program prints at the end of a live run, and the figures
// it tells only when there are any.
#pragma once

#include <cctype>
#include <string>

namespace velto_test {

// The line of `output` that starts "live: ", without its end; empty when
// there is none.
inline std::string LiveLine(const std::string& output) {
  const size_t at = output.find("live: ");
  if (at == std::string::npos) return {};
  return output.substr(at, output.find('\n', at) - at);
}

// N where `line` tells "N<what>", or 0 when it does not tell `what`.
inline unsigned long Told(const std::string& line, const std::string& what) {
  const size_t end = line.find(what);
  if (end == std::string::npos) return 0;
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
  return start == end ? 0 : std::stoul(line.substr(start, end - start));
}

}  // namespace velto_test
