/*
 * Decides whether a file is a face landmarker bundle by reading only its zip structure, never the
 * models' contents. CheckFaceModel opens the file and passes ReadZipEntries a callback that reads
 * at an offset; ReadZipEntries finds the end record, loads the central directory and checks each
 * entry against its local header. The entries it returns are then searched for the wanted models
 * and tested for encryption and compression. Failures travel as Error: the inner messages begin
 * with "it" or "its", and CheckFaceModel puts the file's name in front.
 */
#include "face_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/error.h"

namespace velto::cli {

namespace {

// Zip numbers are stored lowest byte first, so the bytes 50 4b 05 06 come out of U32 as
// 0x06054b50.
constexpr uint32_t kEndSignature = 0x06054b50;      // PK\5\6
constexpr uint32_t kCentralSignature = 0x02014b50;  // PK\1\2
constexpr uint32_t kLocalSignature = 0x04034b50;    // PK\3\4
constexpr size_t kEndBytes = 22, kCentralBytes = 46, kLocalBytes = 30;
// The comment's length is a 16-bit field, so this is the longest it can be.
constexpr size_t kMaxComment = 0xFFFF;
// A bundle of three models has a directory of a few hundred bytes; this
// keeps a crafted one from asking for gigabytes.
constexpr uint32_t kMaxDirectoryBytes = 1 << 20;

// The cast to uint8_t comes first because char may be signed, and a byte such as 0x80 would
// otherwise spread its sign over the upper bits. Nothing checks `at`: callers must know that the
// bytes are there. The bytes 34 12 give 0x1234.
uint32_t U16(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}

uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// An entry's name as it may be printed: no control characters.
std::string Printable(std::string name) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return name;
}

// The size is compared as well as the result, because the callers index into `out` without further
// checks.
void Read(const ReadAt& read, uint64_t offset, size_t size, std::string& out) {
  if (!read(offset, size, out) || out.size() != size) throw Error("it cannot be read");
}

[[noreturn]] void Corrupt(const std::string& what) {
  throw Error(what + ": it is cut short or corrupt");
}

}  // namespace

std::vector<ZipEntry> ReadZipEntries(uint64_t fileSize, const ReadAt& read) {
  if (fileSize == 0) throw Error("it is empty");
  if (fileSize < kEndBytes) {
    throw Error("it is not a zip archive (" + std::to_string(fileSize) + " bytes)");
  }
  // The end record closes the file; only its comment may follow it.
  const size_t tailBytes =
      static_cast<size_t>(std::min<uint64_t>(fileSize, kEndBytes + kMaxComment));
  // At most 22 + 65535 = 65557 bytes are read: for a file of 1000000 bytes the tail starts at
  // 934443, and a smaller file than the cap is read whole.
  const uint64_t tailAt = fileSize - tailBytes;
  std::string tail;
  Read(read, tailAt, tailBytes, tail);
  size_t end = std::string::npos;
  // Searches backwards from the last place a whole record fits: with a tail of 100 bytes, `at`
  // starts at 79 and is first used as 78. The comment length must lead exactly to the file's end,
  // so a signature that merely occurs in other bytes is passed over.
  for (size_t at = tailBytes - kEndBytes + 1; at-- > 0;) {
    if (U32(tail, at) == kEndSignature && at + kEndBytes + U16(tail, at + 20) == tailBytes) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) {
    throw Error("it is not a zip archive, or it is cut short (it has no zip end record)");
  }
  const uint32_t disk = U16(tail, end + 4), directoryDisk = U16(tail, end + 6);
  const uint32_t onDisk = U16(tail, end + 8), count = U16(tail, end + 10);
  const uint32_t directoryBytes = U32(tail, end + 12), directoryAt = U32(tail, end + 16);
  // These all-ones values mark fields whose real value is in a ZIP64 record. They are tested
  // before the bounds, which would report them as corruption.
  if (count == 0xFFFF || directoryBytes == 0xFFFFFFFF || directoryAt == 0xFFFFFFFF) {
    throw Error("it is a ZIP64 archive, which velto does not read");
  }
  if (disk != 0 || directoryDisk != 0 || onDisk != count) {
    throw Error("it is one part of a zip archive split in several");
  }
  const uint64_t endAt = tailAt + end;
  // Added in 64 bits, since two 32-bit values could wrap round to a small sum and pass.
  if (uint64_t{directoryAt} + directoryBytes > endAt)
    Corrupt("its zip directory lies outside the file");
  if (directoryBytes > kMaxDirectoryBytes) {
    throw Error("its zip directory is over " + std::to_string(kMaxDirectoryBytes) + " bytes");
  }
  std::string directory;
  Read(read, directoryAt, directoryBytes, directory);

  std::vector<ZipEntry> entries;
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string which = "entry " + std::to_string(i + 1) + " of its zip directory";
    // Each record is checked to fit before `at` moves past it, so `at` never exceeds the size and
    // the subtraction cannot wrap.
    if (directory.size() - at < kCentralBytes || U32(directory, at) != kCentralSignature) {
      Corrupt(which);
    }
    const size_t nameBytes = U16(directory, at + 28);
    // A record is its fixed part, name, extra field and comment. For "face_detector.tflite", 20
    // characters with neither of the others, that is 46 + 20 = 66 bytes.
    const size_t record =
        kCentralBytes + nameBytes + U16(directory, at + 30) + U16(directory, at + 32);
    if (directory.size() - at < record) Corrupt(which);
    ZipEntry entry;
    entry.name = directory.substr(at + kCentralBytes, nameBytes);
    entry.flags = static_cast<uint16_t>(U16(directory, at + 8));
    entry.method = static_cast<uint16_t>(U16(directory, at + 10));
    const uint32_t packedBytes = U32(directory, at + 20), localAt = U32(directory, at + 42);
    at += record;
    if (packedBytes == 0xFFFFFFFF || localAt == 0xFFFFFFFF) {
      throw Error("it is a ZIP64 archive, which velto does not read");
    }
    // The entry itself, its name again and its data, before the directory.
    const std::string named = "its entry '" + Printable(entry.name) + "'";
    if (uint64_t{localAt} + kLocalBytes + nameBytes > directoryAt) Corrupt(named);
    std::string local;
    Read(read, localAt, kLocalBytes + nameBytes, local);
    if (U32(local, 0) != kLocalSignature ||
        local.compare(kLocalBytes, nameBytes, entry.name) != 0) {
      Corrupt(named);
    }
    // The extra field's length comes from the local header, as it may differ from the one in the
    // directory.
    const uint64_t dataAt = uint64_t{localAt} + kLocalBytes + nameBytes + U16(local, 28);
    if (dataAt + packedBytes > directoryAt) Corrupt(named);
    entries.push_back(std::move(entry));
  }
  // Bytes left over mean that the count and the directory disagree. An archive with no entries
  // passes and gives an empty list.
  if (at != directory.size()) Corrupt("its zip directory");
  return entries;
}

void CheckFaceModel(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a pipe that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The type is then checked on the open descriptor,
  // so it is the type of the very file that is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || path.empty()) {
      throw Error("no file at '" + path + "'");
    }
    throw Error("cannot open '" + path + "': " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) throw Error("cannot read '" + path + "': " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw Error("'" + path + "' is a folder, not a model file");
  if (!S_ISREG(st.st_mode)) throw Error("'" + path + "' is not a regular file");
  const std::string notModel = "'" + path + "' is not a face landmarker model with blendshapes: ";
  // Tells a failing disk from a bad bundle: it holds errno after a failed pread and stays 0 when
  // the file merely ends early, which is reported as not being a model.
  int readError = 0;
  const ReadAt read = [fd, &readError](uint64_t offset, size_t size, std::string& out) {
    out.assign(size, '\0');
    // pread may return fewer bytes than asked for, so it is repeated from where it stopped.
    for (size_t got = 0; got < size;) {
      const ssize_t n = pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        readError = n < 0 ? errno : 0;
        return false;
      }
      got += static_cast<size_t>(n);
    }
    return true;
  };
  std::vector<ZipEntry> entries;
  try {
    entries = ReadZipEntries(static_cast<uint64_t>(st.st_size), read);
  } catch (const Error& e) {
    if (readError != 0) {
      throw Error("cannot read '" + path + "': " + std::strerror(readError));
    }
    throw Error(notModel + e.what());
  }
  for (const char* wanted : kFaceModelEntries) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [wanted](const ZipEntry& e) { return e.name == wanted; });
    if (found == entries.end()) {
      std::string held;
      // Lists at most six names, so a bundle of eight ends in ", and 2 more".
      for (size_t i = 0; i < entries.size() && i < 6; ++i) {
        held += (i > 0 ? ", " : "") + Printable(entries[i].name);
      }
      if (entries.size() > 6) held += ", and " + std::to_string(entries.size() - 6) + " more";
      throw Error(notModel + "the bundle holds no " + wanted +
                  (held.empty() ? " (it is an empty zip archive)" : " (it holds " + held + ")"));
    }
    if (found->flags & 1) throw Error(notModel + "its " + wanted + " is encrypted");
  }
  // The landmarker maps its models straight out of the bundle.
  for (const ZipEntry& e : entries) {
    // Applies to every entry, also to those beyond the wanted models.
    if (e.method != 0) {
      throw Error(notModel + "its entry '" + Printable(e.name) + "' is compressed (method " +
                  std::to_string(e.method) +
                  "), and the landmarker reads only a bundle stored uncompressed");
    }
  }
}

}  // namespace velto::cli
