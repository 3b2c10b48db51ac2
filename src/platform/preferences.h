// The preference store: typed values under string keys. Settings write through
// it; tests and tools read back. Writes are durable when they return.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velto {

class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;
  // Throw velto::Error when the value cannot be stored; never drop it silently.
  virtual void SetInt(const std::string& key, int32_t value) = 0;
  virtual void SetFloat(const std::string& key, float value) = 0;
  // Empty when the key is absent or holds the other type.
  virtual std::optional<int32_t> GetInt(const std::string& key) const = 0;
  virtual std::optional<float> GetFloat(const std::string& key) const = 0;
  virtual bool Has(const std::string& key) const = 0;
};

// A durable SQLite file store (WAL, each write committed). Throws velto::Error
// naming the path when the file cannot be opened or created.
std::unique_ptr<PreferenceStore> OpenSqlitePreferences(const std::string& path);
// Process memory only: for tests.
std::unique_ptr<PreferenceStore> NewMemoryPreferences();

// The store the module's settings write to; process-wide, like the settings
// themselves. Writing a setting with no store installed throws velto::Error.
void SetPreferenceStore(PreferenceStore* store);
PreferenceStore* GetPreferenceStore();

}  // namespace velto
