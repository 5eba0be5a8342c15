/*
 * Decodes one Layer II frame in the order of its bit stream: allocation codes, scale factor
 * selectors, scale factors, then 12 groups of three samples per subband. The header picks an
 * allocation table, which fixes how many subbands are coded and how wide each allocation code is.
 * The resulting classes decide which later fields are present, so one wrong read shifts everything
 * after it. The scaled values are gathered for 36 time slots before synthesis.
 */
#include "bit_reader.h"
#include "layers_1_2.h"
#include "synthesis.h"

namespace {

// The values index mp2_allocation_tables, so both must keep the same order.
enum allocation_table_index { table_b2a = 0, table_b2b = 1, table_b2c = 2, table_b2d = 3, table_lsf = 4 };

// A grouped code word holds three codes of `levels` levels, the first in the
// lowest place. The top code is taken modulo the levels too, so that a code
// word beyond levels^3 still gives codes in range.
template <unsigned levels>
void split_grouped(uint32_t word, uint32_t* codes) {
    // With three levels the word 14 gives 2, 1, 1, since 14 = 2 + 1 * 3 + 1 * 9.
    codes[0] = word % levels;
    word /= levels;
    codes[1] = word % levels;
    word /= levels;
    codes[2] = word % levels;
}

void split_grouped(uint32_t word, unsigned levels, uint32_t* codes) {
    // The constant divisors of the three grouped classes become multiplications.
    switch (levels) {
    case 3: split_grouped<3>(word, codes); break;
    case 5: split_grouped<5>(word, codes); break;
    case 9: split_grouped<9>(word, codes); break;
    default:
        for (unsigned i = 0; i < 3; ++i) {
            codes[i] = word % levels;
            word /= levels;
        }
        break;
    }
}

// For MPEG-1 the choice goes by bit rate per channel. Stereo at 192000 bit/s has 96000 each:
// table_b2b at 44100 Hz, but table_b2a at 48000 Hz. Exactly 48000 per channel still falls to the
// last line. Free format, with no known rate, goes by the sampling rate alone.
int choose_allocation_table(const frame_header& h) {
    if (h.lower_sampling_frequency()) return table_lsf;
    if (h.bitrate_index == 0) return h.sample_rate == 48000 ? table_b2a : table_b2b;
    const uint32_t per_channel = h.bitrate / h.channels;
    if (per_channel > 48000) return (per_channel > 80000 && h.sample_rate != 48000) ? table_b2b : table_b2a;
    return h.sample_rate == 32000 ? table_b2d : table_b2c;
}

}  // namespace

bool decode_layer2(mpeg_audio_state& st, const uint8_t* data, uint32_t length, const frame_header& h, float* out,
                   uint32_t& bytes_read) {
    const unsigned nch = h.channels;
    // A free-format frame carries bit rate 0 and so passes this test.
    if (!h.lower_sampling_frequency() && nch == 1 && h.bitrate > 192000) return false;
    const auto& table = mpa_tables::mp2_allocation_tables[choose_allocation_table(h)];
    const unsigned sblimit = table.sblimit;
    unsigned bound = (nch == 2 && h.mode == 1) ? 4u * (h.mode_extension + 1) : 32u;
    // Keeps the bound within the coded subbands when the table has fewer than the header's
    // extension implies.
    if (bound > sblimit) bound = sblimit;

    bounded_bit_reader r(data, length);
    r.skip(h.data_offset * 8);

    // Allocation as the quantisation class index, -1 for none.
    int klass[2][32];
    for (unsigned ch = 0; ch < 2; ++ch)
        for (unsigned sb = 0; sb < 32; ++sb) klass[ch][sb] = -1;
    for (unsigned sb = 0; sb < sblimit; ++sb) {
        const unsigned nbal = table.nbal[sb];
        for (unsigned ch = 0; ch < nch; ++ch) {
            if (sb >= bound && ch == 1) {
                // Only the class is shared: channel 1 still reads its own selector and scale
                // factors below.
                klass[1][sb] = klass[0][sb];
                continue;
            }
            unsigned code = r.read(nbal);
            klass[ch][sb] = code ? table.klass[sb][code] : -1;
        }
    }
    uint8_t scfsi[2][32] = {};
    // The selectors of all subbands precede the first scale factor in the stream, so the two loops
    // cannot be merged.
    for (unsigned sb = 0; sb < sblimit; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch)
            if (klass[ch][sb] >= 0) scfsi[ch][sb] = static_cast<uint8_t>(r.read(2));
    float scale[2][32][3] = {};
    for (unsigned sb = 0; sb < sblimit; ++sb) {
        for (unsigned ch = 0; ch < nch; ++ch) {
            if (klass[ch][sb] < 0) continue;
            float* s = scale[ch][sb];
            // Each scale factor serves one third of the frame. The selector tells which thirds
            // share one: 0 sends three, 1 shares the first two, 2 sends a single one, 3 shares the
            // last two.
            switch (scfsi[ch][sb]) {
            case 0:
                for (unsigned i = 0; i < 3; ++i) s[i] = mpa_tables::mpa_scalefactors[r.read(6)];
                break;
            case 1:
                s[0] = s[1] = mpa_tables::mpa_scalefactors[r.read(6)];
                s[2] = mpa_tables::mpa_scalefactors[r.read(6)];
                break;
            case 2:
                s[0] = s[1] = s[2] = mpa_tables::mpa_scalefactors[r.read(6)];
                break;
            default:
                s[0] = mpa_tables::mpa_scalefactors[r.read(6)];
                s[1] = s[2] = mpa_tables::mpa_scalefactors[r.read(6)];
                break;
            }
        }
    }

    // The class and requantiser of each allocated subband and channel, once a frame.
    struct coding {
        const mpa_tables::mp2_quant_class* klass;  // null: nothing coded
        const mpa_tables::mpa_quantiser* quantiser;
    } coded[2][32] = {};
    for (unsigned ch = 0; ch < nch; ++ch)
        for (unsigned sb = 0; sb < sblimit; ++sb) {
            const int k = klass[ch][sb];
            if (k >= 0 && k < static_cast<int>(mpa_tables::mp2_quant_class_count))
                coded[ch][sb] = {&mpa_tables::mp2_quant_classes[k], &mpa_tables::mp2_quantisers[k]};
        }

    // Zeroed because the sample loop skips uncoded subbands and never reaches those from sblimit
    // up; synthesis must see silence there.
    float slots[2][36][32] = {};
    for (unsigned gr = 0; gr < 12; ++gr) {
        // Groups 0 to 3 use the first scale factor, 4 to 7 the second, 8 to 11 the third.
        const unsigned part = gr / 4;
        for (unsigned sb = 0; sb < sblimit; ++sb) {
            float v0 = 0.0f, v1 = 0.0f, v2 = 0.0f;  // requantised, shared above the bound
            for (unsigned ch = 0; ch < nch; ++ch) {
                const coding& c = coded[ch][sb];
                if (!c.klass) continue;
                if (!(sb >= bound && ch == 1)) {
                    uint32_t codes[3];
                    if (c.klass->grouping) {
                        split_grouped(r.read(c.klass->bits_per_codeword), c.klass->steps, codes);
                    } else {
                        const unsigned bits = c.klass->bits_per_sample;
                        // Three codes of 8 bits make 24, the most one read can deliver. The first
                        // code is in the highest bits, unlike in a grouped word: with 4 bits,
                        // 0xABC gives 0xA, 0xB, 0xC.
                        if (bits <= 8) {
                            // The three codes in one read.
                            const uint32_t word = r.read(3 * bits), mask = (1u << bits) - 1;
                            codes[0] = word >> (2 * bits);
                            codes[1] = (word >> bits) & mask;
                            codes[2] = word & mask;
                        } else {
                            codes[0] = r.read(bits);
                            codes[1] = r.read(bits);
                            codes[2] = r.read(bits);
                        }
                    }
                    v0 = requantise(*c.quantiser, codes[0]);
                    v1 = requantise(*c.quantiser, codes[1]);
                    v2 = requantise(*c.quantiser, codes[2]);
                }
                const float scale_factor = scale[ch][sb][part];
                // A time slot is a row of 32 floats, so steps of 32 stay in the same subband:
                // group 5 fills slots 15, 16 and 17.
                float* slot = &slots[ch][gr * 3][sb];
                slot[0] = v0 * scale_factor;
                slot[32] = v1 * scale_factor;
                slot[64] = v2 * scale_factor;
            }
        }
    }
    synthesize_frame(st.synthesis, slots[0], slots[1], 36, nch, out);
    // Rounded up to a whole byte and counted from the start of data. It can exceed length, since
    // reads past the end give zeros instead of failing; the caller clamps it.
    bytes_read = static_cast<uint32_t>((r.position() + 7) / 8);
    return true;
}
