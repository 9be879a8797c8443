// The layout reader's fuzz target, driven by the deterministic driver.
#include <gtest/gtest.h>

#include "FuzzDriver.h"

TEST(LayoutReaderFuzz, SeedsAndMutationsAreReadOrRefusedWithAClearError) {
  RunFuzzCampaign({.CorpusFolder = WENDREL_FUZZ_CORPUS "/layout", .Mutations = 3000, .Seed = 1});
}
