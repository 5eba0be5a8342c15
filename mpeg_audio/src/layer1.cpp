#include "bit_reader.h"
#include "layers_1_2.h"
#include "synthesis.h"

bool decode_layer1(mpeg_audio_state& st, const uint8_t* data, uint32_t length, const frame_header& h, float* out,
                   uint32_t& bytes_read) {
    const unsigned nch = h.channels;
    bounded_bit_reader r(data, length);
    r.skip(h.data_offset * 8);
    // In joint stereo the subbands from the bound up are coded once for both channels: extension 0
    // gives 4, extension 3 gives 16.
    const unsigned bound = (nch == 2 && h.mode == 1) ? 4u * (h.mode_extension + 1) : 32u;

    uint8_t allocation[2][32] = {};
    for (unsigned sb = 0; sb < 32; ++sb) {
        for (unsigned ch = 0; ch < nch; ++ch) {
            if (sb >= bound && ch == 1) {
                allocation[1][sb] = allocation[0][sb];
                continue;
            }
            unsigned a = r.read(4);
            if (a == 15) return false;
            allocation[ch][sb] = static_cast<uint8_t>(a);
        }
    }
    float scale[2][32] = {};
    // Entries without an allocation stay unset; the sample loop skips them by the same test.
    const mpa_tables::mpa_quantiser* quantiser[2][32];
    for (unsigned sb = 0; sb < 32; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch)
            if (const unsigned a = allocation[ch][sb]) {
                scale[ch][sb] = mpa_tables::mpa_scalefactors[r.read(6)];
                quantiser[ch][sb] = &mpa_tables::mp2_quantisers[mpa_tables::mp1_quant_classes[a]];
            }

    float slots[2][12][32];
    for (unsigned s = 0; s < 12; ++s) {
        for (unsigned sb = 0; sb < 32; ++sb) {
            float value = 0.0f;  // requantised, before scaling; shared above the bound
            for (unsigned ch = 0; ch < nch; ++ch) {
                unsigned a = allocation[ch][sb];
                if (!a) {
                    slots[ch][s][sb] = 0.0f;
                    continue;
                }
                // Allocation 4 reads 5 bits. Channel 0 must come first: above the bound channel 1
                // reads nothing and applies its own scale factor to channel 0's value.
                if (!(sb >= bound && ch == 1)) value = requantise(*quantiser[ch][sb], r.read(a + 1));
                slots[ch][s][sb] = value * scale[ch][sb];
            }
        }
    }
    synthesize_frame(st.synthesis, slots[0], slots[1], 12, nch, out);
    bytes_read = static_cast<uint32_t>((r.position() + 7) / 8);
    return true;
}
