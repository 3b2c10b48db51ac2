// Frames compared with reviewed pictures in tests/render/reference/.
//
// A reference changes only on purpose: run the render tests with
//   VELTO_UPDATE_REFERENCES=1 ctest --preset default -L render
// (and -L corpus for the corpus avatars) to write the pictures of this build
// over the stored ones, look at each changed picture, and commit them with
// the change that explains them (see docs/render-references.md). Without the
// variable a missing or different reference is a failure, never an update.
#pragma once

#include <string>

#include "platform/base/image.h"

namespace velto::test {

// A pixel differs when a channel is more than kChannelTolerance apart; a
// reference holds while no more than kMaxDifferingFraction of the pixels
// differ (edges may rasterise a little differently on another Mesa or CPU)
// and the mean difference stays small.
inline constexpr int kChannelTolerance = 24;
inline constexpr double kMaxDifferingFraction = 0.004;
inline constexpr double kMaxMeanDifference = 1.0;

// Adds a test failure (with this build's frame written beside the test's
// temporary files) unless frame matches the reference `name`.
void ExpectMatchesReference(const Image& frame, const std::string& name);

}  // namespace velto::test
