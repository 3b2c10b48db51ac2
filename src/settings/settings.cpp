#include "settings/settings.h"

#include "settings/settings_types.h"

namespace SDKVelto {

using SettingsTypes::Field;

// Member order is construction order, and so the order in DefinedSettings.
// The names are the settings' own, leading underscore included.
struct Settings::Fields {
  SettingsTypes::Int _BoneMask{"bone.mask", 17407};
  // Whether tracking may turn the legs; no pass moves them, so none reads it.
  SettingsTypes::Bool _UseLegRotation{"bone.use.legs", false};
  SettingsTypes::Float _HandTrackingThreshold{"tracking.threshold.hand", 0.0f};
  SettingsTypes::Float _TrackingInterpolation{"tracking.interpolation", 0.15f};
  SettingsTypes::Float _PoseSensitivityControl{"pose.sensitivity", 0.8f};
  SettingsTypes::Float _CameraFov{"camera.fov", 11.5f};
  SettingsTypes::Vector3D _CameraPosition{"camera.position", velto::Vector3(0, 0, 0)};
};

Settings::Fields& Settings::Instance() {
  // First use, not static initialisation: callers in other translation units
  // may reach the settings before this file's statics would be constructed.
  static Fields fields;
  return fields;
}

namespace {
// Through the base class, so the virtual Get and Set are the ones called.
template <typename T>
Field<T>& Virtual(Field<T>& field) {
  return field;
}
}  // namespace

int32_t Settings::BoneMask() { return Virtual<int32_t>(Instance()._BoneMask).Get(); }
void Settings::SetBoneMask(int32_t value) { Virtual<int32_t>(Instance()._BoneMask).Set(value); }

float Settings::HandTrackingThreshold() {
  return Virtual<float>(Instance()._HandTrackingThreshold).Get();
}

float Settings::TrackingInterpolation() {
  return Virtual<float>(Instance()._TrackingInterpolation).Get();
}
void Settings::SetTrackingInterpolation(float value) {
  Virtual<float>(Instance()._TrackingInterpolation).Set(value);
}

float Settings::PoseSensitivityControl() {
  return Virtual<float>(Instance()._PoseSensitivityControl).Get();
}
void Settings::SetPoseSensitivityControl(float value) {
  Virtual<float>(Instance()._PoseSensitivityControl).Set(value);
}

float Settings::CameraFov() { return Virtual<float>(Instance()._CameraFov).Get(); }
void Settings::SetCameraFov(float value) { Virtual<float>(Instance()._CameraFov).Set(value); }

velto::Vector3 Settings::CameraPosition() {
  return Virtual<velto::Vector3>(Instance()._CameraPosition).Get();
}
void Settings::SetCameraPosition(velto::Vector3 value) {
  Virtual<velto::Vector3>(Instance()._CameraPosition).Set(value);
}

}  // namespace SDKVelto
