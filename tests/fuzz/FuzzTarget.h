// What a fuzz target offers and what it may call: the libFuzzer entry point, the tokens its
// inputs are made of, and the report of a broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Pieces of well-formed input that byte mutations alone would rarely hit.
const std::vector<std::string>& FuzzDictionary();

// A promise about the target broken by `data`. The deterministic driver records a test failure
// naming the input and goes on; a libFuzzer build aborts, so that libFuzzer keeps the input.
void FuzzFailure(const std::string& what, const std::uint8_t* data, std::size_t size);

// The input as C-style escaped text, for reports.
std::string EscapedInput(const std::uint8_t* data, std::size_t size, std::size_t limit = 2048);
