// The layer's reader on arbitrary bytes: open, query every track and read
// every sample.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mp4file/mp4file.h"
#include "test_support/fuzz.h"
#include "test_support/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The process id keeps fuzzers running side by side off each other's file. The name is built
    // once, and the file is rewritten for every input.
    static const std::string path = "/tmp/mp4file-fuzz-" + std::to_string(getpid()) + ".mp4";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    // An empty input still leaves an empty file to open; the guard keeps a possibly null data
    // pointer away from fwrite.
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
    MP4FileHandle f = MP4Read(path.c_str());
    if (f) {
        for (uint32_t i = 0; i < MP4GetNumberOfTracks(f); ++i) {
            MP4TrackId t = MP4FindTrackId(f, uint16_t(i));
            MP4GetTrackType(f, t);
            MP4GetTrackAudioMpeg4Type(f, t);
            MP4GetTrackBitRate(f, t);
            uint8_t* config = nullptr;
            uint32_t n = 0;
            if (MP4GetTrackESConfiguration(f, t, &config, &n)) std::free(config);
            uint32_t samples = MP4GetTrackNumberOfSamples(f, t);
            // Sample ids start at 1, so the last one equals the count.
            for (MP4SampleId s = 1; s <= samples; ++s) {
                uint8_t* b = nullptr;
                uint32_t len = 0;
                if (MP4ReadSample(f, t, s, &b, &len)) std::free(b);
                // The start time just read is fed back into the reverse lookup, so the search by
                // time also runs on whatever the damaged tables yield.
                MP4GetSampleIdFromTime(f, t, MP4GetSampleTime(f, t, s), true);
            }
        }
        char* v = nullptr;
        if (MP4GetMetadataName(f, &v)) std::free(v);
        if (MP4GetMetadataGenre(f, &v)) std::free(v);
        uint16_t a = 0, b = 0;
        MP4GetMetadataTrack(f, &a, &b);
        MP4Close(f);
    }
    std::remove(path.c_str());
    return 0;
}

std::vector<std::vector<uint8_t>> vela_fuzz_seeds() {
    // A small file written by the layer itself.
    std::string path = "/tmp/mp4file-seed-" + std::to_string(getpid()) + ".m4a";
    MP4FileHandle f = MP4Create(path.c_str());
    std::vector<std::vector<uint8_t>> seeds;
    if (!f) return seeds;
    MP4TrackId t = MP4AddAudioTrack(f, 44100, 1024);
    // Object type 2, rate index 4 (44100 Hz), 2 channels: 2 << 3 | 4 >> 1 is 0x12, and 2 << 3 is
    // 0x10.
    uint8_t asc[2] = {0x12, 0x10};
    MP4SetTrackESConfiguration(f, t, asc, 2);
    for (int i = 0; i < 6; ++i) {
        // Sizes run 20, 23, up to 35, so they differ per sample. The offset on the second sample
        // and the missing sync flag on the fourth bring the ctts and stss tables into the seed.
        std::vector<uint8_t> au(20 + i * 3, uint8_t(i));
        MP4WriteSample(f, t, au.data(), uint32_t(au.size()), 1024, i == 1 ? 1600 : 0, i != 3);
    }
    MP4SetMetadataName(f, "seed");
    MP4SetMetadataGenre(f, "Rock");
    MP4SetMetadataTrack(f, 1, 2);
    MP4Close(f);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in) {
        std::vector<uint8_t> b;
        int c;
        while ((c = std::fgetc(in)) != EOF) b.push_back(uint8_t(c));
        std::fclose(in);
        seeds.push_back(b);
    }
    std::remove(path.c_str());
    // An ffmpeg file with video (B-frames: ctts, stss) and audio.
    test_support::temp_dir dir;
    std::string av = dir.file("av.mp4");
    auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                "testsrc=size=32x32:rate=10:duration=0.5", "-f", "lavfi", "-i",
                                "sine=sample_rate=8000:duration=0.5", "-c:v", "mpeg4", "-bf", "2", "-g", "3",
                                "-c:a", "aac", "-b:a", "16k", av});
    // Without a working ffmpeg the layer's own file remains the only seed.
    if (r.status == 0) seeds.push_back(test_support::read_file(av));
    return seeds;
}
