// Fuzz target: arbitrary bytes through the frame decoder, frame after frame
// on one state. Results are 0, 1 or 2; nothing reads or writes out of bounds.
#include <cstdlib>

#include "frame_writer.h"
#include "test_support/fuzz.h"
#include <mpeg_audio/mpeg_audio.h>

// Walks the decoder through one input buffer on a single state, so that later frames meet whatever
// earlier ones left behind, and aborts when a result code or a reported frame shape is out of
// range. A successful frame moves the position by the bytes it used; any other outcome moves it by
// one. The second function builds valid frames of all three layers with the frame writer, as
// starting inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mpeg_audio_state* st = mpeg_audio_state_create();
    if (!st) return 0;
    float out[2304];
    size_t pos = 0;
    for (unsigned calls = 0; calls < 64 && pos < size; ++calls) {
        mpeg_audio_frame_info info{};
        uint16_t used = 0;
        uint8_t r = mpeg_audio_decode_frame(data + pos, st, &info, static_cast<uint32_t>(size - pos), &used, out);
        if (r > 2) std::abort();
        if (r == 0 && (info.samples > 2304 || info.channels < 1 || info.channels > 2)) std::abort();
        // Resetting after the 21st call makes the later calls run on a state that has already seen
        // frames.
        if (calls == 20) mpeg_audio_state_reset(st);
        // Stepping at least one byte keeps a failed call from being repeated on the same bytes.
        pos += (r == 0 && used > 0) ? used : 1;
    }
    mpeg_audio_state_free(st);
    return 0;
}

std::vector<std::vector<uint8_t>> vela_fuzz_seeds() {
    using namespace mpa_test;
    std::vector<std::vector<uint8_t>> seeds;
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> s;
        for (const auto& p : parts) s.insert(s.end(), p.begin(), p.end());
        return s;
    };
    // Layer III: long and mixed short blocks, MPEG-1 joint stereo and MPEG-2 mono.
    layer3_frame l3;
    l3.h = {3, 3, 1, 9, 0, 0, 1, 3};
    for (unsigned g = 0; g < 2; ++g)
        for (unsigned ch = 0; ch < 2; ++ch) {
            layer3_channel& c = l3.gr[g][ch];
            c.big_values = 30;
            c.count1_end = 100;
            for (unsigned i = 0; i < 100; ++i) c.spectrum[i] = static_cast<int>((i * 7 + ch) % 5) - 2;
        }
    layer3_frame mixed = l3;
    for (unsigned ch = 0; ch < 2; ++ch) {
        mixed.gr[1][ch].window_switching = true;
        mixed.gr[1][ch].block_type = 2;
        mixed.gr[1][ch].mixed = true;
    }
    seeds.push_back(join({write_layer3(l3), write_layer3(mixed)}));
    layer3_frame lsf;
    // Protection bit 0 makes the writer insert a CRC word after this header.
    lsf.h = {2, 3, 0, 8, 0, 0, 3, 0};
    lsf.gr[0][0] = l3.gr[0][0];
    seeds.push_back(write_layer3(lsf));
    // Layer II and Layer I.
    layer2_frame l2;
    for (unsigned sb = 0; sb < 8; ++sb) l2.allocation[0][sb] = l2.allocation[1][sb] = 2;
    seeds.push_back(write_layer2(l2));
    layer1_frame l1;
    // With mode_extension 0 the bound is 4, so subbands 4 to 11 are coded once for both channels.
    l1.h.mode = 1;
    for (unsigned sb = 0; sb < 12; ++sb) l1.allocation[0][sb] = l1.allocation[1][sb] = 3;
    seeds.push_back(write_layer1(l1));
    return seeds;
}
