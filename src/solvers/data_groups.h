// The records that pass between the intake, the solvers and the tracked state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "solvers/solver_math.h"

namespace SDKVelto {

enum class Emotion : int32_t { Neutral = 0, Fun = 1, Joy = 2, Sad = 3, Angry = 4, Surprised = 5 };

struct DataGroups {
  enum class Phoneme : int32_t { Netural = 0, A = 1, I = 2, U = 3 };

  // The hand solver's input: slot i is hand landmark i in the tracker's
  // 21-point numbering. Data[i] throws velto::Error outside 0..20.
  struct HandPoints {
    class Points {
     public:
      static constexpr int32_t kCount = 21;
      Vector3& operator[](int32_t i) { return m_points[Checked(i)]; }
      const Vector3& operator[](int32_t i) const { return m_points[Checked(i)]; }

     private:
      static size_t Checked(int32_t i) {
        if (i < 0 || i >= kCount) {
          throw velto::Error("hand point " + std::to_string(i) + " is out of range 0..20");
        }
        return static_cast<size_t>(i);
      }
      std::array<Vector3, kCount> m_points{};
    };

    Points Data;

    Vector3 Wrist() const { return Data[0]; }
    Vector3 ThumbCMC() const { return Data[1]; }
    Vector3 IndexFingerMCP() const { return Data[5]; }
    Vector3 MiddleFingerMCP() const { return Data[9]; }
    Vector3 PinkyMCP() const { return Data[17]; }
  };

  // The hand solver's result, one rotation per hand landmark. Every rotation
  // starts as the all-zero quaternion, which is no rotation: it marks a
  // joint the solver did not write.
  struct HandData {
    static constexpr Quaternion kUnset{0, 0, 0, 0};

    int32_t Length = 21;
    Quaternion Wrist = kUnset;
    Quaternion ThumbCMC = kUnset;
    Quaternion ThumbMCP = kUnset;
    Quaternion ThumbIP = kUnset;
    Quaternion ThumbTIP = kUnset;
    Quaternion IndexFingerMCP = kUnset;
    Quaternion IndexFingerPIP = kUnset;
    Quaternion IndexFingerDIP = kUnset;
    Quaternion IndexFingerTIP = kUnset;
    Quaternion MiddleFingerMCP = kUnset;
    Quaternion MiddleFingerPIP = kUnset;
    Quaternion MiddleFingerDIP = kUnset;
    Quaternion MiddleFingerTIP = kUnset;
    Quaternion RingFingerMCP = kUnset;
    Quaternion RingFingerPIP = kUnset;
    Quaternion RingFingerDIP = kUnset;
    Quaternion RingFingerTIP = kUnset;
    Quaternion PinkyMCP = kUnset;
    Quaternion PinkyPIP = kUnset;
    Quaternion PinkyDIP = kUnset;
    Quaternion PinkyTIP = kUnset;

    // Sets the rotation at position 0..20; any other position changes
    // nothing and logs "Invalid index N".
    void Set(int32_t position, const Quaternion& value);
    // The rotation at position 0..20; throws velto::Error otherwise.
    const Quaternion& Get(int32_t position) const;
  };

  // The pose solver's result; w is the landmark's visibility (for the hands,
  // the wrist's).
  struct PoseData {
    Vector4 rShoulder;
    Vector4 rElbow;
    Vector4 rHand;
    Vector4 lShoulder;
    Vector4 lElbow;
    Vector4 lHand;
  };

  // The face solver's result.
  struct FaceData {
    float mouthOpen = 0;  // 0 closed .. 1 fully open
    // Height over width of one eye, 0 or more; empty when the eye had no
    // width to measure, so that no sample is taken for it.
    std::optional<float> lEyeOpen;
    std::optional<float> rEyeOpen;
    Quaternion neckRotation;  // limited and smoothed head rotation
    float eyeX = 0;           // horizontal gaze, in [-140, 140]
  };
};

}  // namespace SDKVelto
