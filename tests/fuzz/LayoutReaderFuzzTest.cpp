// The layout reader's fuzz target, driven by the deterministic driver.
#include <cstddef>
#include <cstdio>

#include <gtest/gtest.h>

#include "FuzzDriver.h"

// How many inputs the target has read without error (and so also written and read back).
extern std::size_t LayoutsRead;

TEST(LayoutReaderFuzz, SeedsAndMutationsAreReadOrRefusedWithAClearError) {
  RunFuzzCampaign({.CorpusFolder = WENDREL_FUZZ_CORPUS "/layout", .Mutations = 3000, .Seed = 1});
  std::printf("%zu inputs read\n", LayoutsRead);
}
