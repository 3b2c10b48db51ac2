#pragma once

#include <cmath>
#include <limits>

namespace velto {

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

inline bool IsFinite(float v) { return std::isfinite(v); }

inline float Clamp01(float x) { return x < 0 ? 0.0f : (x > 1 ? 1.0f : x); }
inline float Clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Critically damped spring from current toward target; velocity is read and
// updated. smoothTime is at least 0.0001; the change is limited to
// maxSpeed * smoothTime (pass infinity for no limit). The output snaps to the
// target with velocity 0 when goal - current > 0 exactly when output > goal
// (so also when current already equals the target), and when a huge step
// would overflow the terms.
float SmoothDamp(float current, float target, float& velocity, float smoothTime, float maxSpeed,
                 float deltaTime);

}  // namespace velto
