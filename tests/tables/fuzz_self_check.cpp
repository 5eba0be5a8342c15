// Exercises the fuzz driver itself: a codebook walk over arbitrary bits must
// stay inside the decoding tree.
#include <cstdlib>

#include "aac_tables/aac_tables.h"
#include "test_support/fuzz.h"

std::vector<std::vector<uint8_t>> vela_fuzz_seeds() { return {{0x12, 0x34, 0x56}, {0xff, 0xff, 0xff, 0xfe}}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& book = aac_tables::spectrum_codebooks[11];
    int node = 0;
    for (size_t i = 0; i < size * 8; ++i) {
        int next = book.tree[node][(data[i / 8] >> (7 - i % 8)) & 1];
        node = next < 0 ? 0 : next;
        if (node >= book.tree_nodes) std::abort();
    }
    return 0;
}
