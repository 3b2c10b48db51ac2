// The scene the module expects to find at start-up, built on a runtime:
//   "MainController"  the object carrying MainController, which the host
//                     addresses;
//   the main camera   at its start placement: rotation FromEuler(0, 180, 0)
//                     (looking along -z, at the face of an avatar that faces
//                     +z), kCameraStartPosition, a narrow kCameraStartFov that
//                     frames a standing avatar's upper body from 5 m away.
// The scene references of MainController (defaultVrmModel and the others)
// are filled here as their parts of the module land.
#pragma once

#include "controller/main_controller.h"
#include "math/vector.h"
#include "platform/runtime.h"

namespace SDKVelto {

inline constexpr velto::Vector3 kCameraStartPosition{0.0f, 1.3f, 5.0f};
inline constexpr float kCameraStartFov = 11.5f;

// Throws velto::Error when a MainController already exists in the process.
MainController* BuildDefaultScene(velto::Runtime& runtime, ControllerEnvironment environment = {});

}  // namespace SDKVelto
