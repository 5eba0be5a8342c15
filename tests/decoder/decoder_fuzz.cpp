// Fuzz target over aacdlib_init / aacdlib_init_from_asc + aacdlib_decode.
// Input: mode byte (bit 0: AudioSpecificConfig path; bits 1-3: output format;
// bit 4: down-matrix; bit 5: no up-sampling), then the stream. In ASC mode the
// stream is an ASC length byte, the ASC, then access units with 2-byte lengths.
#include <cstdlib>
#include <string>
#include <vector>

#include "aacdlib.h"
#include "decode_helpers.h"
#include "er_convert.h"
#include "test_support/fuzz.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

namespace {

// Turns an error code above 33 into an abort, which the fuzzer records as a crash. Codes 0 to 33
// are accepted as ordinary results.
void check(const aacdlib_frame_info& info) {
    if (info.error > 33) std::abort();
}

// The three format bits are folded onto formats 1 to 5: mode 0x08 gives 4 and so format 5, while
// field values 5 to 7 wrap round to formats 1 to 3. Bit 6 selects the old ADTS format.
void configure(aacdlib_decoder* d, uint8_t mode) {
    aacdlib_configuration* c = aacdlib_get_configuration(d);
    c->output_format = uint8_t(1 + ((mode >> 1) & 7) % 5);
    c->down_matrix = (mode >> 4) & 1;
    c->no_upsampling = (mode >> 5) & 1;
    c->old_adts_format = (mode >> 6) & 1;
    aacdlib_set_configuration(d, c);
}

}  // namespace

// Each input gets a fresh decoder, closed again on the way out, so one result does not depend on
// the inputs before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    // From here data and size describe the stream alone, without the mode byte, and size may be 0.
    ++data;
    --size;
    aacdlib_decoder* d = aacdlib_open();
    if (!d) return 0;
    configure(d, mode);
    uint32_t rate = 0;
    uint8_t channels = 0;
    aacdlib_frame_info info;
    if (!(mode & 1)) {
        const int32_t skip = aacdlib_init(d, data, uint32_t(size), &rate, &channels);
        if (skip >= 0) {
            size_t pos = size_t(skip);
            // The cap of 64 frames bounds the time spent on one input.
            for (int frame = 0; frame < 64 && pos < size; ++frame) {
                aacdlib_decode(d, &info, data + pos, uint32_t(size - pos));
                check(info);
                if (info.bytes_consumed == 0) break;
                pos += info.bytes_consumed;
            }
        }
    } else if (size >= 1) {
        const size_t asc_len = data[0];
        // The length byte is checked against the input before the config is read. A length of 0 is
        // passed on to the decoder.
        if (1 + asc_len <= size &&
            aacdlib_init_from_asc(d, data + 1, uint32_t(asc_len), &rate, &channels) == 0) {
            size_t pos = 1 + asc_len;
            for (int frame = 0; frame < 64 && pos + 2 <= size; ++frame) {
                // The length is big-endian, so bytes 0x01 0x02 mean 258. It is then cut to what
                // remains, so a mutated length still leaves data to decode. The position moves on
                // by this length, whatever the decoder reports as consumed.
                size_t len = size_t(data[pos]) << 8 | data[pos + 1];
                pos += 2;
                if (len > size - pos) len = size - pos;
                aacdlib_decode(d, &info, data + pos, uint32_t(len));
                check(info);
                pos += len;
            }
        }
    }
    aacdlib_close(d);
    return 0;
}

// Encodes short click signals and turns each into up to four kinds of seed: ADTS, raw access
// units, error-resilient units and ADIF. The first byte of every seed is the mode that
// LLVMFuzzerTestOneInput expects. Without ffmpeg the list is empty.
std::vector<std::vector<uint8_t>> vela_fuzz_seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    if (!test_support::have_program("ffmpeg")) return seeds;
    test_support::temp_dir dir;
    // The last two entries ask for Main profile prediction and LTP, which the first three do not
    // use.
    struct spectrum {
        unsigned rate, channels;
        std::vector<std::string> options;
    } specs[] = {
        {44100, 2, {"-b:a", "96k"}},
        {22050, 1, {"-b:a", "32k"}},
        {48000, 6, {"-b:a", "192k"}},
        {32000, 2, {"-profile:a", "aac_main", "-aac_pred", "1"}},
        {16000, 1, {"-profile:a", "aac_ltp", "-strict", "-2", "-aac_ltp", "1"}},
    };
    for (const auto& s : specs) {
        test_support::pcm in{s.rate, s.channels, test_support::clicks(s.rate, s.channels, 0.15, 0.03)};
        std::vector<std::string> opts = {"-c:a", "aac"};
        opts.insert(opts.end(), s.options.begin(), s.options.end());
        opts.insert(opts.end(), {"-f", "adts"});
        // A failed encode, for instance when ffmpeg refuses an option, skips only this entry and
        // keeps the other seeds.
        try {
            test_support::ffmpeg_encode(in, dir.file("s.aac"), opts, dir);
        } catch (...) {
            continue;
        }
        const auto adts = test_support::read_file(dir.file("s.aac"));
        // Mode 0 selects the aacdlib_init path with output format 1.
        std::vector<uint8_t> seed = {0};
        seed.insert(seed.end(), adts.begin(), adts.end());
        seeds.push_back(seed);
        // The same stream as raw access units behind its AudioSpecificConfig.
        std::vector<uint8_t> asc;
        std::vector<std::vector<uint8_t>> units;
        if (decoder_test::split_adts(adts, &asc, &units)) {
            // Mode 1 selects the ASC path, and the config length must come next because the target
            // reads it before the config.
            std::vector<uint8_t> raw = {1, uint8_t(asc.size())};
            raw.insert(raw.end(), asc.begin(), asc.end());
            for (const auto& u : units) {
                // High byte first, as the target reads it. An ADTS frame length has 13 bits, so a
                // block size always fits in these two bytes.
                raw.push_back(uint8_t(u.size() >> 8));
                raw.push_back(uint8_t(u.size()));
                raw.insert(raw.end(), u.begin(), u.end());
            }
            seeds.push_back(raw);
            // Error-resilient forms of the LC streams.
            if (s.options.size() == 2 && s.rate >= 32000) {
                for (int mode = 1; mode < 4; mode += 2) {
                    decoder_test::er_options o;
                    o.rvlc = mode & 1;
                    o.hcr = true;
                    const auto er = decoder_test::convert_to_er(adts, o);
                    if (!er.ok) continue;
                    std::vector<uint8_t> e = {1, uint8_t(er.asc.size())};
                    e.insert(e.end(), er.asc.begin(), er.asc.end());
                    // At most four units are taken, which keeps the seed short.
                    for (size_t u = 0; u < er.units.size() && u < 4; ++u) {
                        e.push_back(uint8_t(er.units[u].size() >> 8));
                        e.push_back(uint8_t(er.units[u].size()));
                        e.insert(e.end(), er.units[u].begin(), er.units[u].end());
                    }
                    seeds.push_back(e);
                }
            }
            if (s.channels == 2) {
                const auto adif = decoder_test::adts_to_adif(adts);
                // Bit 0 is clear, so aacdlib_init sees the ADIF header, and the format bits hold
                // 4, which selects output format 5.
                std::vector<uint8_t> a = {0x08};
                a.insert(a.end(), adif.begin(), adif.end());
                seeds.push_back(a);
            }
        }
    }
    return seeds;
}
