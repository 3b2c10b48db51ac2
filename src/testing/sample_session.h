// The built-in sample session: a few seconds of a person in front of the
// camera (head turns, blinks, mouth shapes, emotions, arm waves, finger
// curls) as host commands at the tracker's rate, after loading an avatar.
#pragma once

#include <string>
#include <vector>

namespace velto::testing {

struct SampleSessionOptions {
  std::string avatarPath;  // LoadVrm at t = 0; empty: no load
  double seconds = 8;
  double rate = 30;  // tracker frames per second; each sends four messages
  // A background picture, a front sticker dragged and scaled, a hair colour,
  // a pan, a zoom and an orbit by touch, and a camera reset, on a screen of
  // this size (pixels; touch positions assume it).
  bool viewCommands = true;
  int screenWidth = 720, screenHeight = 1280;
};

// Session lines ({"t", "command", "arg"}, and touch and screen lines), in
// time order.
std::vector<std::string> MakeSampleSession(const SampleSessionOptions& options);

}  // namespace velto::testing
