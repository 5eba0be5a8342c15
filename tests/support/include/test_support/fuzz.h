// Fuzz targets. A target file defines LLVMFuzzerTestOneInput and, optionally,
// vela_fuzz_seeds() which returns seed inputs (it may run ffmpeg through
// test_support). With -DVELA_FUZZ=ON (clang) the target is a libFuzzer binary;
// otherwise it links a replay driver that runs every seed and a bounded
// number of seeded mutations of each, and ctest runs that driver.
//
// The replay driver's command line:
//   NAME                    run seeds and VELA_FUZZ_MUTATIONS (default 500) mutations of each
//   NAME --write-seeds DIR  write the seeds as files into DIR (a libFuzzer corpus)
//   NAME FILE...            run the given inputs only
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<std::vector<uint8_t>> vela_fuzz_seeds();
