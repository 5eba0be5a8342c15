// veladec's MP4 reader on arbitrary bytes: open, list, read every sample.
#include <vector>

#include "mp4_builder.h"
#include "test_support/fuzz.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "veladec/mp4_reader.h"

using namespace mp4_builder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memory_file file;
    file.data.assign(data, data + size);
    auto cb = file.callbacks();
    veladec::mp4_reader* r = veladec::mp4_reader_open(&cb);
    if (!r) return 0;
    for (int t = 0; t < veladec::mp4_reader_track_count(r) && t < 8; ++t) {
        std::vector<uint8_t> config, sample;
        veladec::mp4_reader_get_decoder_config(r, t, config);
        veladec::mp4_reader_time_scale(r, t);
        uint64_t n = veladec::mp4_reader_sample_count(r, t);
        for (uint64_t s = 0; s < n && s < 64; ++s) {
            veladec::mp4_reader_sample_duration(r, t, s);
            veladec::mp4_reader_read_sample(r, t, s, sample);
        }
    }
    std::string name, value;
    for (int i = 0; i < veladec::mp4_reader_tag_count(r); ++i) veladec::mp4_reader_get_tag(r, i, name, value);
    veladec::mp4_reader_close(r);
    return 0;
}

std::vector<std::vector<uint8_t>> vela_fuzz_seeds() {
    bytes head = cat({ftyp(), box("mdat", text("AAABBC"))});
    uint32_t at = uint32_t(head.size() - 6);
    bytes stbl = cat({stsd_mp4a({0x12, 0x10}), stts({{2, 1024}, {1, 576}}), stsz(0, {3, 2, 1}),
                      stsc({{1, 2, 1}, {2, 1, 1}}), stco({at, at + 5})});
    bytes items = cat({item("\xa9nam", text("t")), item("trkn", bytes{0, 0, 0, 3, 0, 12, 0, 0}, 0),
                       item("gnre", bytes{0, 18}, 0), item("tmpo", bytes{0, 120}, 21),
                       box("----", cat({full_box("name", 0, text("N")), box("data", cat({be32(1), be32(0), text("v")}))}))});
    bytes one = cat({head, box("moov", cat({trak(stbl), udta_ilst(items)}))});
    bytes fixed = cat({ftyp(), box("moov", trak(cat({box64("free", bytes(4, 0)), stsz(2, {}, 4), stts({{4, 1}})})))});
    std::vector<std::vector<uint8_t>> seeds = {one, fixed};
    if (test_support::have_program("ffmpeg")) {
        // A real file: a tenth of a second of tagged mono LC (about 2 KB).
        test_support::temp_dir dir;
        test_support::pcm tone{22050, 1, test_support::sine(22050, 1, 0.1, 440.0)};
        std::string m4a = dir.file("seed.m4a");
        test_support::ffmpeg_encode(tone, m4a, {"-c:a", "aac", "-b:a", "24k", "-metadata", "title=seed", "-metadata",
                                                "track=1/2", "-f", "mp4"}, dir);
        seeds.push_back(test_support::read_file(m4a));
    }
    return seeds;
}
