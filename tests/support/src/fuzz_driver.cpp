// Replay driver for fuzz targets built without libFuzzer (see fuzz.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_support/fuzz.h"
#include "test_support/wav.h"

// Feeds inputs to LLVMFuzzerTestOneInput from an ordinary main in one of three modes: writing the
// seeds to a folder, replaying the files named on the command line or, with no arguments, running
// the seeds and random mutations of them. The weak vela_fuzz_seeds here returns none, so a target
// that defines its own replaces it at link time. One generator with a fixed start serves the whole
// mutation pass, so a seed's mutations also depend on the seeds before it.
__attribute__((weak)) std::vector<std::vector<uint8_t>> vela_fuzz_seeds() { return {}; }

namespace {
struct rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat quickly (the lowest just alternates), so only
        // the top 31 are returned.
        return static_cast<uint32_t>(s >> 33);
    }
};

std::vector<uint8_t> mutate(const std::vector<uint8_t>& seed, rng& g) {
    std::vector<uint8_t> m = seed;
    unsigned edits = 1 + g.next() % 8;
    for (unsigned e = 0; e < edits; ++e) {
        switch (g.next() % 6) {
            case 0:  // flip a bit
                if (!m.empty()) m[g.next() % m.size()] ^= static_cast<uint8_t>(1u << (g.next() % 8));
                break;
            case 1:  // random byte
                if (!m.empty()) m[g.next() % m.size()] = static_cast<uint8_t>(g.next());
                break;
            case 2:  // truncate
                if (!m.empty()) m.resize(g.next() % m.size());
                break;
            case 3:  // insert bytes
                // The position is below the size, so the bytes go before an existing one. This is
                // the only edit that changes an empty input.
                m.insert(m.begin() + (m.empty() ? 0 : g.next() % m.size()), 1 + g.next() % 16,
                         static_cast<uint8_t>(g.next()));
                break;
            case 4:  // extreme byte values
                if (!m.empty()) m[g.next() % m.size()] = (g.next() & 1) ? 0xff : 0x00;
                break;
            default:  // duplicate a chunk
                if (m.size() > 8) {
                    size_t a = g.next() % m.size(), n = std::min<size_t>(m.size() - a, 1 + g.next() % 64);
                    // The chunk is copied out because insert must not read from the vector it is
                    // growing.
                    std::vector<uint8_t> chunk(m.begin() + a, m.begin() + a + n);
                    m.insert(m.begin() + g.next() % m.size(), chunk.begin(), chunk.end());
                }
        }
    }
    return m;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !std::strcmp(argv[1], "--write-seeds")) {
        std::filesystem::create_directories(argv[2]);
        auto seeds = vela_fuzz_seeds();
        for (size_t i = 0; i < seeds.size(); ++i)
            test_support::write_file(std::string(argv[2]) + "/seed-" + std::to_string(i), seeds[i]);
        std::printf("wrote %zu seeds\n", seeds.size());
        return 0;
    }
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            auto bytes = test_support::read_file(argv[i]);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
        return 0;
    }
    const char* env = std::getenv("VELA_FUZZ_MUTATIONS");
    unsigned mutations = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 500;
    auto seeds = vela_fuzz_seeds();
    // The empty input is tried even for targets without seeds. With two seeds and 500 mutations, 3
    // * 501 = 1503 inputs run.
    seeds.push_back({});
    rng g{12345};
    size_t runs = 0;
    for (const auto& seed : seeds) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        ++runs;
        for (unsigned k = 0; k < mutations; ++k) {
            auto m = mutate(seed, g);
            LLVMFuzzerTestOneInput(m.data(), m.size());
            ++runs;
        }
    }
    std::printf("%zu inputs from %zu seeds ran cleanly\n", runs, seeds.size());
    return 0;
}
