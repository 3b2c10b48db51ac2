/*
 * A minimal check that identity times identity gives exactly identity again.
 */
#include <gtest/gtest.h>

#include "math/quaternion.h"

TEST(MathSmoke, IdentityTimesIdentity) {
  velto::Quaternion q = velto::Quaternion::Identity() * velto::Quaternion::Identity();
  EXPECT_EQ(q, velto::Quaternion::Identity());
}
