// The preference store under a writer killed with SIGKILL at random moments:
// after every kill the store opens, passes SQLite's integrity check, and each
// key holds the value of its last acknowledged write or of the one write
// that was in flight, never anything else, never an older value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/store/preferences.h"
#include "support/output_folder.h"

namespace {

namespace fs = std::filesystem;

// Write n goes to key n % kKeys, with value n: values only grow, so an older
// value reappearing would show. Floats hold such n exactly (n < 2^24).
constexpr int kKeys = 6;
const std::array<std::string, kKeys> kKeyNames = {"durable.float0", "durable.int0",
                                                  "durable.float1", "durable.int1",
                                                  "durable.float2", "durable.int2"};
bool IsFloatKey(int k) { return k % 2 == 0; }

// The child: writes from `first` on, acknowledging each write that returned
// with its number on the pipe, until it is killed.
[[noreturn]] void RunWriter(const std::string& path, int64_t first, int ackFd) {
  try {
    auto store = velto::OpenSqlitePreferences(path);
    for (int64_t n = first; n < first + 1000000; ++n) {
      const int k = static_cast<int>(n % kKeys);
      if (IsFloatKey(k)) {
        store->SetFloat(kKeyNames[k], static_cast<float>(n));
      } else {
        store->SetInt(kKeyNames[k], static_cast<int32_t>(n));
      }
      if (write(ackFd, &n, sizeof n) != sizeof n) _exit(3);
    }
  } catch (...) {
    _exit(2);
  }
  _exit(0);
}

// Reads whole acknowledgements until the deadline (with none: until the pipe
// closes) or until `enough` have arrived; returns false at end of file.
bool ReadAcks(int fd, std::vector<int64_t>& acks,
              std::optional<std::chrono::steady_clock::time_point> deadline,
              size_t enough = SIZE_MAX) {
  static std::string partial;
  for (;;) {
    if (acks.size() >= enough) return true;
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      timeout = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeout);
    if (ready == 0) return true;
    if (ready < 0) continue;
    char buf[4096];
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got == 0) return false;
    if (got < 0) continue;
    partial.append(buf, static_cast<size_t>(got));
    while (partial.size() >= sizeof(int64_t)) {
      int64_t n;
      std::memcpy(&n, partial.data(), sizeof n);
      acks.push_back(n);
      partial.erase(0, sizeof n);
    }
  }
}

std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return result;
}

TEST(PreferenceDurability, EveryKeyHoldsItsOldOrNewValueAfterEachKill) {
  const velto_test::TempFolder folder;
  const fs::path dir = folder.path();
  const std::string path = (dir / "preferences.sqlite").string();

  constexpr int kKills = 50;
  std::mt19937 rng(20240607);
  std::array<int64_t, kKeys> known{};  // last value known to be stored; 0: none yet
  int64_t next = 1;
  int64_t totalAcked = 0;
  int killsMidWrite = 0;

  for (int round = 0; round < kKills; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      RunWriter(path, next, fds[1]);
    }
    close(fds[1]);

    // Every fifth kill comes early, while the store may still be opening or
    // creating its file; the others once writes are flowing.
    std::vector<int64_t> acks;
    const auto now = std::chrono::steady_clock::now();
    if (round % 5 != 0) ReadAcks(fds[0], acks, now + std::chrono::seconds(30), 1);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    ReadAcks(fds[0], acks,
             std::chrono::steady_clock::now() + std::chrono::microseconds(delayUs(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own, status " << status;
    while (ReadAcks(fds[0], acks, std::nullopt)) {
    }
    close(fds[0]);

    // Acknowledgements come in write order.
    for (size_t i = 0; i < acks.size(); ++i) ASSERT_EQ(acks[i], next + static_cast<int64_t>(i));
    std::array<int64_t, kKeys> acked = known;
    for (int64_t n : acks) acked[n % kKeys] = n;
    const int64_t inFlight = next + static_cast<int64_t>(acks.size());
    totalAcked += static_cast<int64_t>(acks.size());

    // A writer killed before it made the file leaves none; that is sound
    // only while nothing was ever acknowledged.
    if (!fs::exists(path)) {
      for (int k = 0; k < kKeys; ++k) ASSERT_EQ(acked[k], 0) << "the store's file is gone";
    } else {
      ASSERT_EQ(IntegrityCheck(path), "ok") << "after kill " << round;
    }
    std::unique_ptr<velto::PreferenceStore> store;
    ASSERT_NO_THROW(store = velto::OpenSqlitePreferences(path)) << "after kill " << round;
    for (int k = 0; k < kKeys; ++k) {
      SCOPED_TRACE("kill " + std::to_string(round) + ", key " + kKeyNames[k]);
      std::optional<int64_t> stored;
      if (IsFloatKey(k)) {
        if (auto v = store->GetFloat(kKeyNames[k])) stored = static_cast<int64_t>(*v);
      } else {
        if (auto v = store->GetInt(kKeyNames[k])) stored = *v;
      }
      // Present only with its own type.
      ASSERT_EQ(store->Has(kKeyNames[k]), stored.has_value());
      const bool mayBeInFlight = inFlight % kKeys == k;
      if (!stored) {
        ASSERT_EQ(acked[k], 0) << "an acknowledged write was lost";
        continue;
      }
      if (*stored == inFlight && mayBeInFlight) {
        ++killsMidWrite;
        known[k] = inFlight;
        continue;
      }
      ASSERT_EQ(*stored, acked[k]) << "neither the acknowledged nor the in-flight value";
      known[k] = acked[k];
    }
    next = inFlight + 1;
  }
  std::printf("durability: %d kills, %lld acknowledged writes, %d in-flight writes found stored\n",
              kKills, static_cast<long long>(totalAcked), killsMidWrite);
  EXPECT_GT(totalAcked, 0);
  fs::remove_all(dir);
}

}  // namespace
