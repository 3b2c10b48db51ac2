// Typed settings, each a value in memory mirrored into the process-wide
// preference store (velto::GetPreferenceStore()) under its key.
//
// Set keeps the value, writes it to the store at once, then calls the change
// callback if there is one; there is no test for an unchanged value. Get
// returns the value in memory and never reads the store. A field starts at
// its type's zero value: the default given at construction is recorded, not
// applied. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "math/vector.h"

namespace SDKVelto::SettingsTypes {

class IField {
 public:
  IField(const IField&) = delete;
  IField& operator=(const IField&) = delete;
  virtual ~IField();

  // Every live field, in construction order. Created empty on first use, so
  // fields in any translation unit may be constructed during static
  // initialisation. A field leaves the list only when it is destroyed, which
  // for the module's own settings is never before the process ends.
  static const std::vector<IField*>& DefinedSettings();

 protected:
  IField() = default;
  // The last step of every field's construction.
  static void Define(IField* field);

 private:
  static std::vector<IField*>& List();
};

template <typename T>
class Field : public IField {
 public:
  using Callback = std::function<void(T)>;

  virtual T Get() const = 0;
  // Throws velto::Error when no preference store is installed (nothing is
  // changed then) or when the store fails a write (the value in memory is
  // already set, the callback is not called).
  virtual void Set(T value) = 0;

  const std::string& Key() const { return m_key; }
  const T& Default() const { return m_def; }

 protected:
  Field(std::string key, T def, Callback callback)
      : m_callback(std::move(callback)), m_key(std::move(key)), m_def(std::move(def)) {
    Define(this);
  }

  void Changed(const T& value) const {
    if (m_callback) m_callback(value);
  }

  Callback m_callback;
  std::string m_key;
  T m_def;
};

// One integer entry under the key.
class Int final : public Field<int32_t> {
 public:
  Int(std::string key, int32_t def, Callback callback = nullptr);
  int32_t Get() const override;
  void Set(int32_t value) override;

 private:
  int32_t m_value = 0;
};

// One integer entry under the key: 1 for true, 0 for false.
class Bool final : public Field<bool> {
 public:
  Bool(std::string key, bool def, Callback callback = nullptr);
  bool Get() const override;
  void Set(bool value) override;

 private:
  bool m_value = false;
};

// One float entry under the key.
class Float final : public Field<float> {
 public:
  Float(std::string key, float def, Callback callback = nullptr);
  float Get() const override;
  void Set(float value) override;

 private:
  float m_value = 0.0f;
};

// Three float entries, written x, then y, then z, under key + "_x", "_y" and
// "_z"; nothing under the key itself.
class Vector3D final : public Field<velto::Vector3> {
 public:
  Vector3D(std::string key, velto::Vector3 def, Callback callback = nullptr);
  velto::Vector3 Get() const override;
  void Set(velto::Vector3 value) override;

 private:
  velto::Vector3 m_value;
};

}  // namespace SDKVelto::SettingsTypes
