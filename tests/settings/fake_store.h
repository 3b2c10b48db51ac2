// A preference store for the settings tests: keeps every write, in order.
// Installed process-wide for the life of a test by StoreFixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/store/preferences.h"

namespace velto_test {

// Keeps preferences in memory and logs the writes. Both setters go through Record, which appends
// to the log and replaces the stored value, so a repeated write shows up twice in the log but once
// in the map. StoreFixture installs the store before the test body and removes it afterwards.
struct Write {
  std::string key;
  std::variant<int32_t, float> value;
  bool operator==(const Write&) const = default;
};

// Names the type as well, since an int 0 and a float 0 are different writes but would print alike.
inline std::ostream& operator<<(std::ostream& os, const Write& w) {
  os << w.key << " = ";
  if (std::holds_alternative<int32_t>(w.value)) return os << std::get<int32_t>(w.value) << " (int)";
  return os << std::get<float>(w.value) << " (float)";
}

class FakeStore : public velto::PreferenceStore {
 public:
  void SetInt(const std::string& key, int32_t value) override { Record(key, value); }
  void SetFloat(const std::string& key, float value) override { Record(key, value); }
  std::optional<int32_t> GetInt(const std::string& key) const override {
    auto it = values.find(key);
    // Reads are strict about type: a key last written as a float gives nullopt here, although Has
    // reports it.
    if (it == values.end() || !std::holds_alternative<int32_t>(it->second)) return std::nullopt;
    return std::get<int32_t>(it->second);
  }
  std::optional<float> GetFloat(const std::string& key) const override {
    auto it = values.find(key);
    if (it == values.end() || !std::holds_alternative<float>(it->second)) return std::nullopt;
    return std::get<float>(it->second);
  }
  bool Has(const std::string& key) const override { return values.count(key) != 0; }

  std::vector<Write> writes;
  std::map<std::string, std::variant<int32_t, float>> values;
  // Writes to this key throw, as a store that cannot write would.
  std::string failKey;

 private:
  void Record(const std::string& key, std::variant<int32_t, float> value) {
    // Thrown before the log and the map change, so a failed write leaves no trace in either.
    if (key == failKey) throw velto::Error("disk full writing " + key);
    writes.push_back({key, value});
    values[key] = value;
  }
};

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { velto::SetPreferenceStore(&store); }
  // Runs before the fixture and its store member are destroyed, so the process-wide pointer never
  // outlives the store.
  void TearDown() override { velto::SetPreferenceStore(nullptr); }

  FakeStore store;
};

}  // namespace velto_test
