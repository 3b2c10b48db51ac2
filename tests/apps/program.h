// Starts the velto program: VELTO_PROGRAM is its path, VELTO_PROGRAM_RUNNER
// what goes in front of it (the emulator in a cross build, empty natively).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace velto_test {

// The program's command line before its arguments, a word each.
inline std::vector<std::string> VeltoCommand() {
  std::vector<std::string> words;
  std::istringstream runner(VELTO_PROGRAM_RUNNER);
  for (std::string w; runner >> w;) words.push_back(w);
  words.push_back(VELTO_PROGRAM);
  return words;
}

// Runs it through the shell with args and collects what it prints. prefix
// goes before the program on the shell's line, e.g. "PATH=dir:$PATH".
inline int RunVelto(const std::string& args, std::string* output, const std::string& prefix = "") {
  std::string cmd = prefix + " ";
  for (const std::string& w : VeltoCommand()) cmd += w + " ";
  cmd += args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velto_test
