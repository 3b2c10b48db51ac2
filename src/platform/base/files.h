// File system helpers for the few places that read files by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velto {

// True only for an existing regular file (after following symbolic links);
// a directory, a missing path or an empty path give false. Never throws.
bool FileExists(const std::string& path);

// The whole file. Throws velto::Error naming the path when it is missing, not
// a regular file (a directory, a device, a FIFO: refused without waiting for
// a writer), larger than maxBytes (checked before reading), or cannot be
// read. The file is opened once and the checks are made on what was opened,
// so a path swapped between the checks and the read is refused as well.
std::vector<uint8_t> ReadFile(const std::string& path, size_t maxBytes);

// Writes the bytes to the path, replacing what was there. Throws velto::Error
// naming the path and the system's reason (a full disk shows as "No space left
// on device", which often surfaces only when the file is closed). A regular
// file left half written is removed.
void WriteFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace velto
