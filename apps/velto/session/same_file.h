// The files one run of a subcommand reads and writes, each under the role
// that names it in messages ("the session", "--dump"), so that an output
// that is the same file as an input or as another output is refused before
// anything is opened for writing: a dump onto the session it replays would
// destroy the session, two outputs onto one file interleave.
//
// Existing files are the same when they have the same device and inode, so
// symbolic and hard links are seen through; a file that does not exist yet
// is known by its path, made absolute with the symbolic links of the part
// that exists resolved. Character devices (/dev/null, a terminal) keep
// nothing that could be destroyed and are never a clash.
#pragma once

#include <string>
#include <vector>

namespace velto::cli {

class FileRoles {
 public:
  // Empty paths are left out; "-" is standard input.
  void Input(std::string role, std::string path);
  void Output(std::string role, std::string path);
  // Read and written by one role (a preference store): clashes with any
  // other file, never with itself.
  void InputOutput(std::string role, std::string path);

  // "--dump 'a' is the same file as the session 'b'" for the first output
  // that is the same file as another file, empty when there is none.
  std::string Clash() const;
  // The output `path` is the same file as, as "--dump 'x'"; empty when none.
  std::string OutputAt(const std::string& path) const;

 private:
  struct Role {
    std::string name;
    std::string path;
    bool reads = false;
    bool writes = false;
  };
  void Add(std::string name, std::string path, bool reads, bool writes);

  std::vector<Role> roles_;
};

}  // namespace velto::cli
