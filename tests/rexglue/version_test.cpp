/*
 * Checks that the version text contains a fixed lower-case marker.
 */
#include <gtest/gtest.h>

#include <string>

#include "rex/version.h"

TEST(KitVersion, NamesTheStandIn) {
  EXPECT_NE(std::string(rex::KitVersion()).find("standin"), std::string::npos);
}
