// veladec's MP4 reader on arbitrary bytes: open, list, and read and decode
// every sample of every track as veladec does, until the first that cannot
// be read. The file bounds the samples, so a whole file always ends.
#include <memory>
#include <vector>

#include "aacdlib.h"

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
        std::unique_ptr<aacdlib_decoder, void (*)(aacdlib_decoder*)> decoder(aacdlib_open(), aacdlib_close);
        uint32_t rate = 0;
        uint8_t channels = 0;
        bool decoding = decoder && !config.empty() &&
                        aacdlib_init_from_asc(decoder.get(), config.data(), uint32_t(config.size()), &rate, &channels) >= 0;
        uint64_t n = veladec::mp4_reader_sample_count(r, t);
        for (uint64_t s = 0; s < n; ++s) {
            veladec::mp4_reader_sample_duration(r, t, s);
            uint32_t size = veladec::mp4_reader_read_sample(r, t, s, sample);
            if (size == 0) break;
            // Reading goes to the end; decoding stops early enough that a file
            // of thousands of one-byte frames stays within the time limit.
            aacdlib_frame_info frame{};
            if (decoding && s < 256) aacdlib_decode(decoder.get(), &frame, sample.data(), size);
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
    // Reproducer: 33 KB whose time-to-sample table claims 2^31 samples of a
    // fixed size, once without a chunk table and once with an open-ended one.
    bytes media = cat({ftyp(), box("mdat", bytes(32768, 0x21))});
    uint32_t media_at = uint32_t(media.size() - 32768);
    for (const bytes& chunks : {bytes{}, cat({stsc({{1, 0x80000000u, 1}}), stco({media_at})})}) {
        bytes forged = cat({stsd_mp4a({0x12, 0x10}), stts({{0x80000000u, 1024}}), stsz(256, {}, 0x80000000u), chunks});
        seeds.push_back(cat({media, box("moov", trak(forged))}));
    }
    // Movie fragments after an empty movie, and 64-bit chunk offsets.
    bytes tkhd = full_box("tkhd", 0, cat({be32(0), be32(0), be32(1), be32(0), be32(0)}));
    bytes empty = cat({stsd_mp4a({0x12, 0x10}), stts({}), stsz(0, {}), stsc({}), stco({})});
    bytes movie = box("moov", cat({box("trak", cat({tkhd, box("mdia", cat({mdhd(44100), box("minf", box("stbl", empty))}))})),
                                   box("mvex", full_box("trex", 0, cat({be32(1), be32(1), be32(1024), be32(0), be32(0)})))}));
    bytes fragmented = cat({ftyp(), movie});
    bytes run = box("trun", cat({be32(0x201), be32(2), be32(0), be32(3), be32(2)}));
    bytes moof = box("moof", box("traf", cat({box("tfhd", cat({be32(0x20000), be32(1)})), run})));
    uint32_t data_offset = uint32_t(moof.size() + 8);
    run = box("trun", cat({be32(0x201), be32(2), be32(data_offset), be32(3), be32(2)}));
    moof = box("moof", box("traf", cat({box("tfhd", cat({be32(0x20000), be32(1)})), run})));
    seeds.push_back(cat({fragmented, moof, box("mdat", text("AAABB"))}));
    bytes wide = full_box("co64", 0, cat({be32(1), be32(0), be32(at)}));
    seeds.push_back(cat({head, box("moov", trak(cat({stsd_mp4a({0x12, 0x10}), stts({{3, 1024}}), stsz(0, {3, 2, 1}),
                                                      stsc({{1, 3, 1}}), wide})))}));
    if (test_support::have_program("ffmpeg")) {
        // A real file: a tenth of a second of tagged mono LC (about 2 KB).
        test_support::temp_dir dir;
        test_support::pcm tone{22050, 1, test_support::sine(22050, 1, 0.1, 440.0)};
        std::string m4a = dir.file("seed.m4a");
        test_support::ffmpeg_encode(tone, m4a, {"-c:a", "aac", "-b:a", "24k", "-metadata", "title=seed", "-metadata",
                                                "track=1/2", "-f", "mp4"}, dir);
        seeds.push_back(test_support::read_file(m4a));
        std::string fragments = dir.file("seed_frag.m4a");
        auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", m4a, "-c", "copy", "-movflags",
                                    "frag_keyframe+empty_moov", "-f", "mp4", fragments});
        if (r.status == 0) seeds.push_back(test_support::read_file(fragments));
    }
    return seeds;
}
