// ParseDisplayName's fuzz target, driven by the deterministic driver.
#include <gtest/gtest.h>

#include "FuzzDriver.h"

TEST(DisplayNameFuzz, SeedsAndMutationsParseToASoundListOrFailCleanly) {
  RunFuzzCampaign({.CorpusFolder = WENDREL_FUZZ_CORPUS "/display_name",
                   .Mutations = 4000,
                   .Seed = 1,
                   .MaxSize = 1 << 14});
}
