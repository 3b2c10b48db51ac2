/*
 * Checks that the in-memory and SQLite preference stores keep typed int and float values the same
 * way, and that the SQLite one also persists them and reports paths it cannot use. The
 * parameterised tests take their store from Open(), so one body runs against both kinds. The
 * SQLite tests work on real files in temporary folders. The last tests change process-wide state,
 * namely the installed store pointer and the environment variables behind the default path, and
 * put back what they found before they end.
 */
#include "platform/store/preferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/base/error.h"
#include "support/output_folder.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

enum class Kind { kMemory, kSqlite };

class PreferenceStoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  // On the SQLite side the file lies in this test's own folder, so no values leak from one test
  // into another. The memory side ignores the folder.
  std::unique_ptr<PreferenceStore> Open() {
    if (GetParam() == Kind::kMemory) return NewMemoryPreferences();
    return OpenSqlitePreferences((dir_.path() / "prefs.sqlite").string());
  }
  velto_test::TempFolder dir_;
};

TEST_P(PreferenceStoreTest, ValuesRoundTripExactly) {
  auto store = Open();
  const float floats[] = {0.0f,
                          -0.0f,
                          0.1f,
                          -123.456f,
                          std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  int i = 0;
  for (float f : floats) {
    // A new key per value, so that a failure names its index, for example f7 for the NaN.
    std::string key = "f" + std::to_string(i++);
    store->SetFloat(key, f);
    std::optional<float> back = store->GetFloat(key);
    ASSERT_TRUE(back.has_value()) << key;
    // Compares bits, not values: NaN never equals itself, and -0.0f == 0.0f would hide a lost
    // sign.
    EXPECT_EQ(std::bit_cast<uint32_t>(*back), std::bit_cast<uint32_t>(f)) << key;
  }
  for (int32_t v : {0, 1, -1, INT32_MAX, INT32_MIN}) {
    // One key for all five values, so each pass after the first also checks overwriting.
    store->SetInt("i", v);
    EXPECT_EQ(store->GetInt("i"), v);
  }
  EXPECT_FALSE(store->Has("missing"));
  EXPECT_EQ(store->GetInt("missing"), std::nullopt);
  EXPECT_EQ(store->GetFloat("missing"), std::nullopt);
  // Keys are text: any bytes, including SQL quoting characters.
  store->SetInt("it's \"quoted\"; DROP TABLE preferences", 7);
  EXPECT_EQ(store->GetInt("it's \"quoted\"; DROP TABLE preferences"), 7);
}

TEST_P(PreferenceStoreTest, TypeDistinguishesIntFromFloat) {
  auto store = Open();
  store->SetInt("_TargetFrameRate", 30);
  store->SetFloat("_CameraFov", 30.0f);
  // A getter of the other type gives nothing instead of converting, even though 30 and 30.0f are
  // the same number.
  EXPECT_EQ(store->GetFloat("_TargetFrameRate"), std::nullopt);
  EXPECT_EQ(store->GetInt("_CameraFov"), std::nullopt);
  EXPECT_TRUE(store->Has("_TargetFrameRate"));
  // Rewriting a key with the other type replaces the value and its type.
  store->SetFloat("_TargetFrameRate", 29.5f);
  EXPECT_EQ(store->GetInt("_TargetFrameRate"), std::nullopt);
  EXPECT_EQ(store->GetFloat("_TargetFrameRate"), 29.5f);
  // The first write turns the key back from float to int, the second replaces an int with an int.
  store->SetInt("_TargetFrameRate", 60);
  store->SetInt("_TargetFrameRate", 61);
  EXPECT_EQ(store->GetInt("_TargetFrameRate"), 61);
}

// The lambda supplies the suffix of each test name, so a failure reads .../Memory or .../Sqlite
// instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Stores, PreferenceStoreTest,
                         ::testing::Values(Kind::kMemory, Kind::kSqlite), [](const auto& info) {
                           return info.param == Kind::kMemory ? "Memory" : "Sqlite";
                         });

TEST(SqlitePreferencesTest, ReopenedFileKeepsEveryWrite) {
  velto_test::TempFolder dir;
  const std::string path =
      (dir.path() / "nested/deeper/prefs.sqlite").string();  // folders are made
  {
    // The scope closes this connection before the file is opened again, so the values below come
    // from the file and not from a store still in use.
    auto store = OpenSqlitePreferences(path);
    store->SetFloat("_CameraPositionX", 0.25f);
    store->SetInt("_UseLegRotation", 1);
    store->SetInt("_UseLegRotation", 0);
  }
  auto reopened = OpenSqlitePreferences(path);
  EXPECT_EQ(reopened->GetFloat("_CameraPositionX"), 0.25f);
  EXPECT_EQ(reopened->GetInt("_UseLegRotation"), 0);
  // A second connection sees writes as soon as they return.
  auto other = OpenSqlitePreferences(path);
  reopened->SetInt("late", 5);
  EXPECT_EQ(other->GetInt("late"), 5);
}

TEST(SqlitePreferencesTest, UnusablePathsGiveAnErrorNamingThePath) {
  velto_test::TempFolder dir;
  const fs::path file = dir.path() / "plain-file";
  std::ofstream(file) << "not a database, and long enough to be read as a header by SQLite....";
  const fs::path folder = dir.path() / "a-folder";
  fs::create_directories(folder);
  const std::string cases[] = {
      (file / "prefs.sqlite").string(),  // parent is a file
      folder.string(),                   // the path is a folder
      file.string(),                     // not a database
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    try {
      auto store = OpenSqlitePreferences(path);
      // Opening and the first write share the try block, so a bad path may be reported at either
      // point. ADD_FAILURE is reached when neither of them throws.
      store->SetInt("k", 1);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("preference store " + path + ": "));
    }
  }
  EXPECT_THROW(OpenSqlitePreferences(""), Error);
}

TEST(PreferenceStoreGlobalTest, InstallAndRequire) {
  PreferenceStore* before = GetPreferenceStore();
  SetPreferenceStore(nullptr);
  EXPECT_THROW(RequirePreferenceStore(), Error);
  auto store = NewMemoryPreferences();
  SetPreferenceStore(store.get());
  EXPECT_EQ(&RequirePreferenceStore(), store.get());
  // The global holds a plain pointer to a store this test owns, so it must be replaced before
  // store is destroyed.
  SetPreferenceStore(before);
}

TEST(PreferenceStoreGlobalTest, DefaultPathIsPerUser) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied into a string because setenv and unsetenv may invalidate the pointer that getenv
  // returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_DATA_HOME", "/data/user", 1);
  EXPECT_EQ(DefaultPreferencesPath(), "/data/user/velto/preferences.sqlite");
  unsetenv("XDG_DATA_HOME");
  if (std::getenv("HOME") != nullptr) {
    EXPECT_EQ(DefaultPreferencesPath(),
              std::string(std::getenv("HOME")) + "/.local/share/velto/preferences.sqlite");
  }
  // If the variable was not set at the start, the unsetenv above has already restored that state.
  if (saved) setenv("XDG_DATA_HOME", saved->c_str(), 1);
}

}  // namespace
}  // namespace velto
