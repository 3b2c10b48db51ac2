#pragma once

namespace velto {

inline float Clamp01(float x) { return x < 0 ? 0.0f : (x > 1 ? 1.0f : x); }
inline float Clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Critically damped spring from current toward target; velocity is read and
// updated. Snaps to the target with velocity 0 when the output would pass it.
float SmoothDamp(float current, float target, float& velocity, float smoothTime, float maxSpeed,
                 float deltaTime);

}  // namespace velto
