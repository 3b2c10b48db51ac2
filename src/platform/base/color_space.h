// The sRGB transfer function (IEC 61966-2-1), per channel.
//
// Colours a person picks (VRM 0.x material colours, a host's hair colour,
// pictures) are sRGB-encoded; light adds up in linear values. Alpha is never
// encoded. Values outside 0..1 follow the curve mirrored about 0 and
// continued past 1, so a colour brighter than white (an HDR emission) keeps
// its ratio; NaN stays NaN.
#pragma once

#include <cmath>

namespace velto {

inline float SrgbToLinear(float c) {
  const float a = std::fabs(c);
  const float v = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
  return std::copysign(v, c);
}

inline float LinearToSrgb(float c) {
  const float a = std::fabs(c);
  const float v = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
  return std::copysign(v, c);
}

}  // namespace velto
