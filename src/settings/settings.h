// The module's seven settings. They come into being, in the order below, on
// the first call of any function here, and live until the process ends.
// Each is read through a static getter of its name and, where writable,
// written through Set...; both go through the field's virtual Get or Set.
//
//   field                   kind      key                        default  getter
//   _BoneMask               Int       "bone.mask"                17407    BoneMask
//   _UseLegRotation         Bool      "bone.use.legs"            false    (none)
//   _HandTrackingThreshold  Float     "tracking.threshold.hand"  0.0      HandTrackingThreshold
//   _TrackingInterpolation  Float     "tracking.interpolation"   0.15     TrackingInterpolation
//   _PoseSensitivityControl Float     "pose.sensitivity"         0.8      PoseSensitivityControl
//   _CameraFov              Float     "camera.fov"               11.5     CameraFov
//   _CameraPosition         Vector3D  "camera.position"          (0,0,0)  CameraPosition
//
// HandTrackingThreshold is read only: it has no Set.
//
// Defaults are recorded, not applied: every value reads its type's zero until
// it is first set. Writes throw velto::Error when no preference store is
// installed (velto::SetPreferenceStore).
#pragma once

#include <cstdint>

#include "math/vector.h"

namespace SDKVelto {

class Settings {
 public:
  Settings() = delete;

  // Bit i on: bone group i is driven by tracking.
  static int32_t BoneMask();
  static void SetBoneMask(int32_t value);

  // The least visibility a wrist needs to count as seen; nothing writes it,
  // so it reads 0.0 for the whole run.
  static float HandTrackingThreshold();

  static float TrackingInterpolation();
  static void SetTrackingInterpolation(float value);

  // The least visibility that the arm landmarks need.
  static float PoseSensitivityControl();
  static void SetPoseSensitivityControl(float value);

  // Degrees.
  static float CameraFov();
  static void SetCameraFov(float value);

  // World position.
  static velto::Vector3 CameraPosition();
  static void SetCameraPosition(velto::Vector3 value);

 private:
  struct Fields;
  static Fields& Instance();
};

}  // namespace SDKVelto
