// The scene the module expects to find at start-up, built on a runtime:
//   "MainController"  the object carrying MainController, which the host
//                     addresses;
//   the main camera   at its start placement: rotation FromEuler(0, 180, 0)
//                     (looking along -z, at the face of an avatar that faces
//                     +z), kCameraStartPosition, a narrow kCameraStartFov that
//                     frames a standing avatar's upper body from 5 m away.
//   "Background"      a camera canvas behind everything (sort order -1, plane
//                     near the far clip) with the Background component, and
//                     its "BackgroundImage" raw picture filling the screen,
//                     hidden until the host sets a picture;
//   "DefaultVrmModel" the hair colour's target (empty until something is
//                     put under it);
// and the sticker button icons. MainController's scene references point at
// these, and its default animation controller holds each avatar at rest.
#pragma once

#include "controller/main_controller.h"
#include "math/vector.h"
#include "platform/scene/runtime.h"

namespace SDKVelto {

inline constexpr velto::Vector3 kCameraStartPosition{0.0f, 1.3f, 5.0f};
inline constexpr float kCameraStartFov = 11.5f;
inline constexpr float kBackgroundPlaneDistance = 900.0f;

// Throws velto::Error when a MainController already exists in the process.
MainController* BuildDefaultScene(velto::Runtime& runtime, ControllerEnvironment environment = {});

}  // namespace SDKVelto
