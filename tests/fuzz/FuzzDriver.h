// A deterministic stand-in for libFuzzer where the compiler has none: every seed of a committed
// corpus, then a fixed number of seeded mutations of them, each fed to LLVMFuzzerTestOneInput.
#pragma once

#include <string>

struct FuzzCampaign {
  std::string CorpusFolder;  // one seed per file
  int Mutations = 3000;      // WENDREL_FUZZ_RUNS overrides
  unsigned Seed = 1;         // WENDREL_FUZZ_SEED overrides
  std::size_t MaxSize = 1 << 16;
};

// Runs the campaign inside the current test; broken promises are this test's failures. With
// WENDREL_FUZZ_INPUT set, runs only that file.
void RunFuzzCampaign(const FuzzCampaign& campaign);
