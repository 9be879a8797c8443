// The failure report of a libFuzzer build: the input is written out and the process aborts.
#include <cstdio>
#include <cstdlib>

#include "FuzzTarget.h"

void FuzzFailure(const std::string& what, const std::uint8_t* data, std::size_t size) {
  std::fprintf(stderr, "fuzz target promise broken: %s\ninput: \"%s\"\n", what.c_str(),
               EscapedInput(data, size).c_str());
  std::abort();
}
