/*
 * Pins down how setting fields behave: what they hold after construction, in which order Set
 * changes memory, store and callback, and how the list of defined fields grows and shrinks.
 * FieldTest cases run against a FakeStore, while FieldNoStore removes the store itself. The two
 * failure cases differ: with no store Set changes nothing, but with a store that throws the new
 * value stays in memory.
 */
#include "settings/settings_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fake_store.h"
#include "platform/base/error.h"

using SDKVelto::SettingsTypes::Bool;
using SDKVelto::SettingsTypes::Float;
using SDKVelto::SettingsTypes::IField;
using SDKVelto::SettingsTypes::Int;
using SDKVelto::SettingsTypes::Vector3D;
using velto::Vector3;
using velto_test::Write;

namespace {

class FieldTest : public velto_test::StoreFixture {};

// The default is only recorded. Get returns zero until the first Set, so Int reads 0 here and not
// 17407.
TEST_F(FieldTest, StartAtZeroWithDefaultRecorded) {
  Int i("t.int", 17407);
  Bool b("t.bool", true);
  Float f("t.float", 0.8f);
  Vector3D v("t.vec", {1, 2, 3});
  EXPECT_EQ(i.Get(), 0);
  EXPECT_EQ(b.Get(), false);
  EXPECT_EQ(f.Get(), 0.0f);
  EXPECT_EQ(v.Get(), Vector3(0, 0, 0));
  EXPECT_EQ(i.Default(), 17407);
  EXPECT_EQ(b.Default(), true);
  EXPECT_EQ(f.Default(), 0.8f);
  EXPECT_EQ(v.Default(), Vector3(1, 2, 3));
  EXPECT_EQ(i.Key(), "t.int");
  // Construction neither reads nor writes the store.
  EXPECT_TRUE(store.writes.empty());
}

TEST_F(FieldTest, EachKindWritesItsEntries) {
  Int i("t.int", 0);
  Float f("t.float", 0);
  i.Set(-42);
  f.Set(0.45f);
  EXPECT_EQ(i.Get(), -42);
  EXPECT_EQ(f.Get(), 0.45f);
  // The stored type is part of the comparison, so an int written as a float would fail even with
  // an equal value.
  EXPECT_EQ(store.writes, (std::vector<Write>{{"t.int", int32_t{-42}}, {"t.float", 0.45f}}));
}

TEST_F(FieldTest, BoolStoresOneAndZero) {
  Bool b("bone.use.legs", false);
  b.Set(true);
  EXPECT_TRUE(b.Get());
  b.Set(false);
  EXPECT_FALSE(b.Get());
  // Bool has no entry type of its own in the store; it is written as an int32_t.
  EXPECT_EQ(store.writes,
            (std::vector<Write>{{"bone.use.legs", int32_t{1}}, {"bone.use.legs", int32_t{0}}}));
}

TEST_F(FieldTest, Vector3DWritesXYZInOrderThenCallsBack) {
  std::vector<Write> seenAtCallback;
  std::vector<Vector3> values;
  Vector3D v("camera.position", {0, 0, 0}, [&](Vector3 value) {
    // Copies the log as it stands during the callback. Looking at it only after Set would not show
    // which came first.
    seenAtCallback = store.writes;
    values.push_back(value);
  });
  v.Set({1, 2, 3});
  const std::vector<Write> expected = {
      {"camera.position_x", 1.0f}, {"camera.position_y", 2.0f}, {"camera.position_z", 3.0f}};
  EXPECT_EQ(store.writes, expected);
  EXPECT_EQ(seenAtCallback, expected) << "callback ran before the writes finished";
  EXPECT_EQ(values, std::vector<Vector3>{Vector3(1, 2, 3)});
  // Only the three suffixed keys exist; the bare key is never written.
  EXPECT_FALSE(store.Has("camera.position"));
  EXPECT_EQ(v.Get(), Vector3(1, 2, 3));
}

// The callback sees the new value both as its argument and through Get, and
// only after the store holds it.
TEST_F(FieldTest, CallbackRunsAfterValueAndWrite) {
  // Filled in after construction, so a callback run by the constructor would dereference null.
  Int* self = nullptr;
  std::vector<int32_t> args, gets, stored;
  Int i("t.int", 0, [&](int32_t v) {
    args.push_back(v);
    gets.push_back(self->Get());
    // The -1 marks a missing entry, so a 7 proves the write came before the callback.
    stored.push_back(store.GetInt("t.int").value_or(-1));
  });
  self = &i;
  i.Set(7);
  EXPECT_EQ(args, std::vector<int32_t>{7});
  EXPECT_EQ(gets, std::vector<int32_t>{7});
  EXPECT_EQ(stored, std::vector<int32_t>{7});
}

TEST_F(FieldTest, SameValueStillWritesAndCallsBack) {
  int calls = 0;
  Float f("t.float", 0, [&](float) { ++calls; });
  f.Set(0.15f);
  f.Set(0.15f);
  f.Set(0.0f);  // also equal to the start value
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(store.writes.size(), 3u);
  int vcalls = 0;
  Vector3D v("t.vec", {0, 0, 0}, [&](Vector3) { ++vcalls; });
  v.Set({0, 0, 0});
  v.Set({0, 0, 0});
  EXPECT_EQ(vcalls, 2);
  // Three float writes plus two vector Sets of three components each: 3 + 2 * 3 = 9.
  EXPECT_EQ(store.writes.size(), 9u);
}

TEST_F(FieldTest, FieldsWithoutCallbackStillWrite) {
  Bool b("t.bool", false, nullptr);
  b.Set(true);
  EXPECT_EQ(store.GetInt("t.bool"), 1);
}

TEST(FieldNoStore, WriteWithoutStoreThrowsAndChangesNothing) {
  // This test has no fixture, so it makes sure itself that no store is installed.
  velto::SetPreferenceStore(nullptr);
  int calls = 0;
  Int i("bone.mask", 0, [&](int32_t) { ++calls; });
  Vector3D v("camera.position", {0, 0, 0});
  try {
    i.Set(5);
    // Reached only if Set returns. The try block is there in place of EXPECT_THROW so the message
    // can be checked for the quoted key.
    FAIL() << "no exception";
  } catch (const velto::Error& e) {
    EXPECT_NE(std::string(e.what()).find("\"bone.mask\""), std::string::npos) << e.what();
  }
  EXPECT_THROW(v.Set({1, 2, 3}), velto::Error);
  EXPECT_EQ(i.Get(), 0);
  EXPECT_EQ(v.Get(), Vector3(0, 0, 0));
  EXPECT_EQ(calls, 0);
}

// A failing store write ends the Set: the value in memory is already taken,
// the callback does not run, and the error reaches the caller.
TEST_F(FieldTest, StoreFailurePropagatesBeforeCallback) {
  // The x write succeeds, y throws and z is never tried, so the log ends with x alone.
  store.failKey = "camera.position_y";
  int calls = 0;
  Vector3D v("camera.position", {0, 0, 0}, [&](Vector3) { ++calls; });
  EXPECT_THROW(v.Set({1, 2, 3}), velto::Error);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(store.writes, (std::vector<Write>{{"camera.position_x", 1.0f}}));
  EXPECT_EQ(v.Get(), Vector3(1, 2, 3));
}

TEST(DefinedSettings, FieldsAppendInConstructionOrderAndLeaveWhenDestroyed) {
  const std::vector<IField*>& list = IField::DefinedSettings();
  // Fields made elsewhere in the process may already be listed, so positions and counts are taken
  // relative to this size.
  const size_t before = list.size();
  {
    // The inner block ends the fields' lives before the last check. The list is held by reference,
    // so it shows both the additions and the removals.
    Int a("t.a", 0);
    Float b("t.b", 0);
    Vector3D c("t.c", {});
    Bool d("t.d", false);
    ASSERT_EQ(list.size(), before + 4);
    EXPECT_EQ(list[before + 0], &a);
    EXPECT_EQ(list[before + 1], &b);
    EXPECT_EQ(list[before + 2], &c);
    EXPECT_EQ(list[before + 3], &d);
  }
  // A destroyed field cannot stay in the list as a dangling pointer.
  EXPECT_EQ(list.size(), before);
}

}  // namespace
