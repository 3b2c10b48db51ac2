// Runs the velto program and collects what it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace velto_test {

// prefix goes before the program on the shell's line, e.g. "PATH=dir:$PATH".
inline int RunVelto(const std::string& args, std::string* output, const std::string& prefix = "") {
  const std::string cmd = prefix + " " + std::string(VELTO_PROGRAM) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velto_test
