/*
 * Finds out whether two paths lead to the same file before anything is written. FileRoles only
 * collects names and paths; Clash and OutputAt turn them into keys through KeyOf when called, so
 * their answer reflects the file system at that moment. A key is a device and inode for what
 * exists, or a resolved path for what does not.
 */
#include "same_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace velto::cli {

namespace fs = std::filesystem;

namespace {

// A key of kind None equals nothing, not even another None, which is how character devices stay
// out of every clash.
struct Key {
  enum class Kind { None, Inode, Path };
  Kind kind = Kind::None;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;

  bool operator==(const Key& o) const {
    if (kind != o.kind || kind == Kind::None) return false;
    return kind == Kind::Inode ? dev == o.dev && ino == o.ino : path == o.path;
  }
};

// Where a file that does not exist yet would be made: through the symbolic
// links that lead there (a dangling link is written through).
std::string FuturePath(const std::string& path) {
  std::error_code ec;
  fs::path p = path;
  // The hop limit ends a cycle of links, which would otherwise loop forever.
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    // A relative target counts from the link's own folder: /a/l pointing to b/x leads to /a/b/x.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path absolute = fs::absolute(p, ec);
  if (ec) return path;
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute : canonical).lexically_normal().string();
}

Key KeyOf(const std::string& path) {
  Key key;
  struct stat st {};
  const int r = path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st);
  if (r == 0) {
    if (S_ISCHR(st.st_mode)) return key;
    key.kind = Key::Kind::Inode;
    key.dev = st.st_dev;
    key.ino = st.st_ino;
    return key;
  }
  // Standard input that cannot be examined has no path to fall back on, so it matches nothing.
  if (path == "-") return key;
  key.kind = Key::Kind::Path;
  key.path = FuturePath(path);
  return key;
}

}  // namespace

void FileRoles::Add(std::string name, std::string path, bool reads, bool writes) {
  if (path.empty()) return;
  roles_.push_back(Role{std::move(name), std::move(path), reads, writes});
}

void FileRoles::Input(std::string role, std::string path) {
  Add(std::move(role), std::move(path), true, false);
}

void FileRoles::Output(std::string role, std::string path) {
  Add(std::move(role), std::move(path), false, true);
}

void FileRoles::InputOutput(std::string role, std::string path) {
  Add(std::move(role), std::move(path), true, true);
}

std::string FileRoles::Clash() const {
  std::vector<Key> keys;
  keys.reserve(roles_.size());
  for (const Role& r : roles_) keys.push_back(KeyOf(r.path));
  // Pairs are tried by their later member, so the earliest added file that collides with a
  // predecessor is reported. Two inputs may share a file. When both write, the later one is named
  // first.
  for (size_t j = 1; j < roles_.size(); ++j) {
    for (size_t i = 0; i < j; ++i) {
      const Role &a = roles_[i], &b = roles_[j];
      if (!a.writes && !b.writes) continue;
      if (!(keys[i] == keys[j])) continue;
      const Role& writer = b.writes ? b : a;
      const Role& other = b.writes ? a : b;
      return writer.name + " '" + writer.path + "' is the same file as " + other.name + " '" +
             other.path + "'";
    }
  }
  return {};
}

std::string FileRoles::OutputAt(const std::string& path) const {
  const Key key = KeyOf(path);
  for (const Role& r : roles_) {
    if (r.writes && KeyOf(r.path) == key) return r.name + " '" + r.path + "'";
  }
  return {};
}

}  // namespace velto::cli
