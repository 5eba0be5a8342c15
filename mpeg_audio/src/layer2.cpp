#include "bit_reader.h"
#include "layers_1_2.h"
#include "synthesis.h"

namespace {

enum allocation_table_index { table_b2a = 0, table_b2b = 1, table_b2c = 2, table_b2d = 3, table_lsf = 4 };

// A grouped code word holds three codes of `levels` levels, the first in the
// lowest place. The top code is taken modulo the levels too, so that a code
// word beyond levels^3 still gives codes in range.
template <unsigned levels>
void split_grouped(uint32_t word, uint32_t* codes) {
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
    if (!h.lower_sampling_frequency() && nch == 1 && h.bitrate > 192000) return false;
    const auto& table = mpa_tables::mp2_allocation_tables[choose_allocation_table(h)];
    const unsigned sblimit = table.sblimit;
    unsigned bound = (nch == 2 && h.mode == 1) ? 4u * (h.mode_extension + 1) : 32u;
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
                klass[1][sb] = klass[0][sb];
                continue;
            }
            unsigned code = r.read(nbal);
            klass[ch][sb] = code ? table.klass[sb][code] : -1;
        }
    }
    uint8_t scfsi[2][32] = {};
    for (unsigned sb = 0; sb < sblimit; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch)
            if (klass[ch][sb] >= 0) scfsi[ch][sb] = static_cast<uint8_t>(r.read(2));
    float scale[2][32][3] = {};
    for (unsigned sb = 0; sb < sblimit; ++sb) {
        for (unsigned ch = 0; ch < nch; ++ch) {
            if (klass[ch][sb] < 0) continue;
            float* s = scale[ch][sb];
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

    float slots[2][36][32] = {};
    for (unsigned gr = 0; gr < 12; ++gr) {
        const unsigned part = gr / 4;
        for (unsigned sb = 0; sb < sblimit; ++sb) {
            float values[3] = {0.0f, 0.0f, 0.0f};  // requantised, shared above the bound
            for (unsigned ch = 0; ch < nch; ++ch) {
                const int k = klass[ch][sb];
                if (k < 0 || k >= static_cast<int>(mpa_tables::mp2_quant_class_count)) continue;
                const auto& q = mpa_tables::mp2_quant_classes[k];
                if (!(sb >= bound && ch == 1)) {
                    uint32_t codes[3];
                    if (q.grouping) {
                        split_grouped(r.read(q.bits_per_codeword), q.steps, codes);
                    } else {
                        for (unsigned i = 0; i < 3; ++i) codes[i] = r.read(q.bits_per_sample);
                    }
                    const auto& quantiser = mpa_tables::mp2_quantisers[k];
                    for (unsigned i = 0; i < 3; ++i) values[i] = requantise(quantiser, codes[i]);
                }
                for (unsigned i = 0; i < 3; ++i) slots[ch][gr * 3 + i][sb] = values[i] * scale[ch][sb][part];
            }
        }
    }
    for (unsigned ch = 0; ch < nch; ++ch) synthesize(st.synthesis[ch], slots[ch], 36, out + ch, nch);
    bytes_read = static_cast<uint32_t>((r.position() + 7) / 8);
    return true;
}
