// The landmark messages of the host's tracker, as plain records. A key the
// message lacks leaves its field empty: an empty list, 0, or an absent text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SDKVelto {

struct LandMarkCoordinate {
  // x and y image-normalised (y down) with z relative depth for face and
  // hands; metres about the hips for pose world points.
  struct FaceLandMarks {
    float x = 0, y = 0, z = 0, visibility = 0;
  };
  struct PoseLandMarks {
    float x = 0, y = 0, z = 0, visibility = 0;
  };
  struct HandLandMarks {
    float x = 0, y = 0, z = 0, visibility = 0;
  };

  // One expression score; the face solver reads scores by position.
  struct Blendshapes {
    std::optional<std::string> category;
    float score = 0;
  };

  struct Phoneme {
    int32_t index = 0;
    std::optional<std::string> category;  // only its presence counts
  };

  struct FaceData {
    std::vector<Blendshapes> faceblendshape;
    std::vector<FaceLandMarks> facelandmark;
    Phoneme phoneme;
  };

  struct PoseData {
    std::vector<PoseLandMarks> poselandmark;
    std::vector<PoseLandMarks> poseworldlandmark;
  };

  struct HandData {
    std::vector<HandLandMarks> lefthandlandmark;
    std::vector<HandLandMarks> righthandlandmark;
  };
};

}  // namespace SDKVelto
