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
// naming the path when the file cannot be opened or created. Missing parent
// folders are created. A float is kept as its exact 32-bit pattern, so every
// value (NaN, -0, denormals included) reads back bit for bit.
std::unique_ptr<PreferenceStore> OpenSqlitePreferences(const std::string& path);
// The per-user default location: $XDG_DATA_HOME/velto/preferences.sqlite,
// else $HOME/.local/share/velto/preferences.sqlite, else
// ./velto-preferences.sqlite when neither variable is set.
std::string DefaultPreferencesPath();
// Process memory only: for tests.
std::unique_ptr<PreferenceStore> NewMemoryPreferences();

// The store the module's settings write to; process-wide, like the settings
// themselves. Writing a setting with no store installed throws velto::Error.
// The store is not owned; null uninstalls. GetPreferenceStore returns null
// when none is installed; RequirePreferenceStore throws velto::Error then.
void SetPreferenceStore(PreferenceStore* store);
PreferenceStore* GetPreferenceStore();
PreferenceStore& RequirePreferenceStore();

}  // namespace velto
