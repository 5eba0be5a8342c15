// Times the layer on one audio track of N access units (default 200000,
// about 77 minutes at 44.1 kHz): bench_mp4file [N] [folder]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mp4file/mp4file.h"

namespace {

// Measures writing, opening, reading, time lookup and optimising on one temporary file, restarting
// the clock before each. The phases depend on their order: the writer must be closed before the
// file is opened for reading, and the reader is closed before the file is optimised by path. The
// file is removed at the end.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t n = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 200000;
    std::string folder = argc > 2 ? argv[2] : "/tmp";
    std::string path = folder + "/bench_mp4file.m4a";
    std::vector<uint8_t> au(1536);
    for (size_t i = 0; i < au.size(); ++i) au[i] = uint8_t(i * 7);

    auto t = std::chrono::steady_clock::now();
    MP4FileHandle f = MP4Create(path.c_str());
    if (!f) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        return 1;
    }
    MP4TrackId track = MP4AddAudioTrack(f, 44100, 1024);
    // AAC LC at 44.1 kHz in stereo, which agrees with the rate given to the track.
    const uint8_t asc[2] = {0x12, 0x10};
    MP4SetTrackESConfiguration(f, track, asc, 2);
    // Sizes run from 200 to 1199 bytes, within the 1536 of the buffer, so the samples are not all
    // of one size.
    for (uint32_t i = 0; i < n; ++i) MP4WriteSample(f, track, au.data(), 200 + i % 1000);
    MP4Close(f);
    std::printf("write %u samples: %.3f s\n", n, seconds_since(t));

    t = std::chrono::steady_clock::now();
    f = MP4Read(path.c_str());
    std::printf("open: %.3f s\n", seconds_since(t));
    t = std::chrono::steady_clock::now();
    uint64_t bytes = 0;
    uint8_t* buffer = au.data();
    for (MP4SampleId s = 1; s <= n; ++s) {
        // Reset on every pass, because the call gets its address and may replace the capacity with
        // the size of the sample read.
        uint32_t size = uint32_t(au.size());
        if (MP4ReadSample(f, track, s, &buffer, &size)) bytes += size;
    }
    std::printf("read every sample (%llu bytes): %.3f s\n", (unsigned long long)bytes, seconds_since(t));
    t = std::chrono::steady_clock::now();
    uint64_t found = 0;
    // With 1024 ticks a sample, time i * 1024 + 17 falls inside sample i + 1, as ids start at 1.
    // The 64-bit product keeps large counts from wrapping.
    for (uint32_t i = 0; i < n; ++i) found += MP4GetSampleIdFromTime(f, track, uint64_t(i) * 1024 + 17);
    std::printf("time lookups: %.3f s (%llu)\n", seconds_since(t), (unsigned long long)found);
    MP4Close(f);

    t = std::chrono::steady_clock::now();
    MP4Optimize(path.c_str());
    std::printf("optimise: %.3f s\n", seconds_since(t));
    std::remove(path.c_str());
    return 0;
}
