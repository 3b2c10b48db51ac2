/*
 * Holds the registry of live fields and the four typed ways to write a setting. Constructing a
 * field runs the Field constructor, which enters the object in the list through Define; the IField
 * destructor takes it out again. Each Set fetches the store before it touches m_value, so a
 * missing store throws while memory is still unchanged, and only then assigns, writes and
 * notifies.
 */
#include "settings/settings_types.h"

#include <algorithm>

#include "platform/base/error.h"
#include "platform/store/preferences.h"

namespace SDKVelto::SettingsTypes {

namespace {

// The key is used for the error text only; the same store serves every setting.
velto::PreferenceStore& Store(const std::string& key) {
  velto::PreferenceStore* store = velto::GetPreferenceStore();
  if (store == nullptr) {
    throw velto::Error("cannot write setting \"" + key + "\": no preference store is installed");
  }
  return *store;
}

}  // namespace

std::vector<IField*>& IField::List() {
  // A function-local static: it exists before the first field, wherever
  // that field is defined, and outlives every static field.
  static std::vector<IField*> list;
  return list;
}

const std::vector<IField*>& IField::DefinedSettings() { return List(); }

void IField::Define(IField* field) { List().push_back(field); }

IField::~IField() {
  std::vector<IField*>& list = List();
  // Searches from the back, which is quick when fields die in reverse order of construction. The
  // base() of a reverse iterator lies one element past the one it denotes, hence the step forward:
  // for the last of three entries, it.base() is position 3 and next(it).base() is position 2.
  auto it = std::find(list.rbegin(), list.rend(), this);
  if (it != list.rend()) list.erase(std::next(it).base());
}

Int::Int(std::string key, int32_t def, Callback callback)
    : Field(std::move(key), def, std::move(callback)) {}
int32_t Int::Get() const { return m_value; }
void Int::Set(int32_t value) {
  velto::PreferenceStore& store = Store(m_key);
  m_value = value;
  store.SetInt(m_key, value);
  Changed(value);
}

Bool::Bool(std::string key, bool def, Callback callback)
    : Field(std::move(key), def, std::move(callback)) {}
bool Bool::Get() const { return m_value; }
void Bool::Set(bool value) {
  velto::PreferenceStore& store = Store(m_key);
  m_value = value;
  store.SetInt(m_key, value ? 1 : 0);
  Changed(value);
}

Float::Float(std::string key, float def, Callback callback)
    : Field(std::move(key), def, std::move(callback)) {}
float Float::Get() const { return m_value; }
void Float::Set(float value) {
  velto::PreferenceStore& store = Store(m_key);
  m_value = value;
  store.SetFloat(m_key, value);
  Changed(value);
}

Vector3D::Vector3D(std::string key, velto::Vector3 def, Callback callback)
    : Field(std::move(key), def, std::move(callback)) {}
velto::Vector3 Vector3D::Get() const { return m_value; }
void Vector3D::Set(velto::Vector3 value) {
  velto::PreferenceStore& store = Store(m_key);
  m_value = value;
  // These are three separate writes: if the one for y throws, the new x has already been handed
  // over, z is not written and the callback does not run.
  store.SetFloat(m_key + "_x", value.x);
  store.SetFloat(m_key + "_y", value.y);
  store.SetFloat(m_key + "_z", value.z);
  Changed(value);
}

}  // namespace SDKVelto::SettingsTypes
