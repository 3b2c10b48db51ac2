/*
 * Keeps int and float settings under string keys, either in a SQLite table or in a map that lasts
 * as long as its object. Both stores remember which type was written last, so a getter of the
 * other type finds nothing although the key exists. Each store guards its state with its own
 * mutex. The free functions at the end build a store, choose a default file path and hold one
 * process-wide store pointer, which has to be set before RequirePreferenceStore is called.
 */
#include "platform/store/preferences.h"

#include <sqlite3.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <variant>

#include "platform/base/error.h"

namespace velto {

namespace {

// These numbers are written to the type column, so changing one would make existing files read
// back wrongly.
enum class ValueType : int { kInt = 0, kFloat = 1 };

// Durability: WAL with synchronous=FULL syncs the log on every commit, so a
// write that returned survives a power cut. NORMAL would be enough against a
// crash of the process but may lose the last commits on power loss; writes
// here are few (settings at start-up), so the extra sync costs nothing.
class SqlitePreferences final : public PreferenceStore {
 public:
  explicit SqlitePreferences(const std::string& path) : path_(path) {
    // A bare file name has an empty parent and needs no folder; for "a/b.sqlite" the folder "a" is
    // created, and one that already exists is not an error.
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
      if (ec) {
        throw Error("preference store " + path + ": cannot create folder " + parent.string() +
                    ": " + ec.message());
      }
    }
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      // SQLite normally hands back a handle even when opening fails. It carries the message and
      // still has to be closed; only without a handle does the text come from the code alone.
      std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw Error("preference store " + path + ": cannot open: " + message);
    }
    try {
      // Set before the first statement, so that a lock held by another connection can be waited
      // for, up to 5 seconds, instead of failing at once.
      sqlite3_busy_timeout(db_, 5000);
      // Where the file system cannot hold a WAL (no shared memory), SQLite
      // keeps its rollback journal; with synchronous=FULL that is as durable.
      Exec("PRAGMA journal_mode=WAL");
      Exec("PRAGMA synchronous=FULL");
      Exec(
          "CREATE TABLE IF NOT EXISTS preferences ("
          " key TEXT PRIMARY KEY NOT NULL,"
          " type INTEGER NOT NULL,"   // ValueType
          " value INTEGER NOT NULL)"  // the int, or the float's bit pattern
      );
      // Preparing checks the table's existence, so both statements must come after the CREATE
      // TABLE.
      Prepare(&upsert_,
              "INSERT INTO preferences(key, type, value) VALUES(?1, ?2, ?3) "
              "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value");
      Prepare(&select_, "SELECT type, value FROM preferences WHERE key = ?1");
    } catch (...) {
      // The destructor does not run when a constructor throws, so the handle and any prepared
      // statement are released here.
      Close();
      throw;
    }
  }

  ~SqlitePreferences() override { Close(); }

  void SetInt(const std::string& key, int32_t value) override {
    Write(key, ValueType::kInt, value);
  }
  void SetFloat(const std::string& key, float value) override {
    // Stores the exact bits, so every float reads back unchanged: 1.0f is 0x3F800000 and is stored
    // as 1065353216. Going through uint32_t keeps the stored number non-negative even when the
    // sign bit is set.
    Write(key, ValueType::kFloat, static_cast<int64_t>(std::bit_cast<uint32_t>(value)));
  }
  std::optional<int32_t> GetInt(const std::string& key) const override {
    auto v = Read(key);
    if (!v || v->first != ValueType::kInt) return std::nullopt;
    return static_cast<int32_t>(v->second);
  }
  std::optional<float> GetFloat(const std::string& key) const override {
    auto v = Read(key);
    if (!v || v->first != ValueType::kFloat) return std::nullopt;
    return std::bit_cast<float>(static_cast<uint32_t>(v->second));
  }
  bool Has(const std::string& key) const override { return Read(key).has_value(); }

 private:
  // Statements go first, because sqlite3_close refuses a connection that still has unfinalized
  // ones. Null pointers are harmless to these calls, so this also works after a partly finished
  // constructor.
  void Close() {
    sqlite3_finalize(upsert_);
    sqlite3_finalize(select_);
    upsert_ = select_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw Error("preference store " + path_ + ": " + what + ": " + sqlite3_errmsg(db_));
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }

  void Prepare(sqlite3_stmt** stmt, const char* sql) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK) {
      Fail("cannot prepare a statement");
    }
  }

  // Outside a transaction, each statement commits on its own.
  void Write(const std::string& key, ValueType type, int64_t value) {
    // The prepared statement is shared, so the lock covers binding, stepping and resetting. It is
    // still held in Fail, which keeps another call on this store from replacing the connection's
    // error message first.
    std::lock_guard lock(mutex_);
    sqlite3_reset(upsert_);
    sqlite3_bind_text(upsert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(upsert_, 2, static_cast<int>(type));
    sqlite3_bind_int64(upsert_, 3, value);
    int rc = sqlite3_step(upsert_);
    sqlite3_reset(upsert_);
    sqlite3_clear_bindings(upsert_);
    if (rc != SQLITE_DONE) Fail("cannot write \"" + key + "\"");
  }

  std::optional<std::pair<ValueType, int64_t>> Read(const std::string& key) const {
    std::lock_guard lock(mutex_);
    sqlite3_reset(select_);
    sqlite3_bind_text(select_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(select_);
    std::optional<std::pair<ValueType, int64_t>> result;
    if (rc == SQLITE_ROW) {
      // Column values are copied out before the reset below, which ends access to the row.
      result.emplace(static_cast<ValueType>(sqlite3_column_int(select_, 0)),
                     sqlite3_column_int64(select_, 1));
    }
    sqlite3_reset(select_);
    sqlite3_clear_bindings(select_);
    // SQLITE_DONE means that the key has no row; it is not an error and returns an empty result.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("cannot read \"" + key + "\"");
    return result;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  mutable std::mutex mutex_;
};

class MemoryPreferences final : public PreferenceStore {
 public:
  void SetInt(const std::string& key, int32_t value) override {
    std::lock_guard lock(mutex_);
    values_[key] = value;
  }
  void SetFloat(const std::string& key, float value) override {
    std::lock_guard lock(mutex_);
    values_[key] = value;
  }
  std::optional<int32_t> GetInt(const std::string& key) const override { return Get<int32_t>(key); }
  std::optional<float> GetFloat(const std::string& key) const override { return Get<float>(key); }
  bool Has(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    return values_.count(key) != 0;
  }

 private:
  // Takes the lock itself; the mutex is not recursive, so callers must not hold it.
  template <class T>
  std::optional<T> Get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !std::holds_alternative<T>(it->second)) return std::nullopt;
    return std::get<T>(it->second);
  }

  std::map<std::string, std::variant<int32_t, float>, std::less<>> values_;
  mutable std::mutex mutex_;
};

// Not an owner: replacing the pointer deletes nothing, so whoever installs a store must keep it
// alive while it is in use.
std::atomic<PreferenceStore*> g_store{nullptr};

}  // namespace

std::unique_ptr<PreferenceStore> OpenSqlitePreferences(const std::string& path) {
  // SQLite would accept an empty name and open a temporary database that disappears on close.
  if (path.empty()) throw Error("preference store: empty path");
  return std::make_unique<SqlitePreferences>(path);
}

std::unique_ptr<PreferenceStore> NewMemoryPreferences() {
  return std::make_unique<MemoryPreferences>();
}

std::string DefaultPreferencesPath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored and HOME is tried next. With neither usable, the file name
  // is relative to the working directory.
  if (xdg != nullptr && xdg[0] == '/') {
    return (std::filesystem::path(xdg) / "velto" / "preferences.sqlite").string();
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    return (std::filesystem::path(home) / ".local" / "share" / "velto" / "preferences.sqlite")
        .string();
  }
  return "velto-preferences.sqlite";
}

void SetPreferenceStore(PreferenceStore* store) { g_store.store(store); }

PreferenceStore* GetPreferenceStore() { return g_store.load(); }

PreferenceStore& RequirePreferenceStore() {
  // Loaded once, so the pointer tested is the one returned even if another thread swaps the store
  // in between.
  PreferenceStore* store = g_store.load();
  if (store == nullptr) throw Error("no preference store is installed");
  return *store;
}

}  // namespace velto
