#include "layer3.h"

#include <algorithm>
#include <cstring>

#include "synthesis.h"

namespace {

// The bit reservoir: store this frame's main data, then locate the
// start of the data the frame refers to. Returns false (result 2) when the
// reservoir does not reach back far enough.
bool fill_reservoir(mpeg_audio_state& st, const uint8_t* main_data, unsigned bytes, unsigned main_data_begin,
                    uint32_t& start) {
    const unsigned before = st.reservoir_fill;
    const unsigned w = st.reservoir_write;
    // Only the last ring's worth of bytes stays; it goes in as at most two runs.
    const unsigned kept = bytes < reservoir_size ? bytes : reservoir_size;
    const uint8_t* from = main_data + (bytes - kept);
    const unsigned at = (w + bytes - kept) & reservoir_mask;
    const unsigned first = kept < reservoir_size - at ? kept : reservoir_size - at;
    std::memcpy(st.reservoir + at, from, first);
    std::memcpy(st.reservoir, from + first, kept - first);
    st.reservoir_write = static_cast<uint16_t>((w + bytes) & reservoir_mask);
    if (before < main_data_begin) {
        unsigned fill = before + bytes;
        st.reservoir_fill = static_cast<uint16_t>(fill > reservoir_size ? reservoir_size : fill);
        return false;
    }
    st.reservoir_fill = static_cast<uint16_t>(bytes + main_data_begin);
    start = (st.reservoir_write + reservoir_size - st.reservoir_fill) & reservoir_mask;
    return true;
}

}  // namespace

bool decode_layer3(mpeg_audio_state& st, const uint8_t* frame, uint32_t length, const frame_header& h, float* out,
                   uint8_t& result) {
    result = 1;
    layer3_side_info si;
    const uint8_t* side = frame + h.data_offset;
    if (!read_layer3_side_info(side, length - h.data_offset, h, si)) return false;
    const uint32_t frame_length = layer3_frame_length(h) + h.padding_bit;
    const long main_bytes = static_cast<long>(frame_length) - si.size - h.data_offset;
    if (main_bytes < 0) return false;

    // Lower sampling frequencies derive preflag from scalefac_compress.
    const unsigned nch = h.channels;
    if (h.lower_sampling_frequency()) {
        for (unsigned ch = 0; ch < nch; ++ch) {
            granule_channel_info& g = si.gr[0][ch];
            bool intensity_right = ch == 1 && h.mode == 1 && (h.mode_extension & 1);
            g.preflag = !intensity_right && g.scalefac_compress >= 500;
        }
    }

    uint32_t start = 0;
    if (!fill_reservoir(st, side + si.size, static_cast<unsigned>(main_bytes), si.main_data_begin, start)) {
        result = 2;
        return false;
    }
    // Corrupt part2_3_lengths can point past the main data the reservoir
    // holds: the reads end there (the bits beyond read as zeros) and so does
    // each spectrum, however far its length says it goes.
    const uint32_t held_bits = static_cast<uint32_t>(st.reservoir_fill) * 8;

    float xr[2][576];
    float slots[18][32];
    layer3_scalefactors sf[2][2];
    uint32_t part2_start = 0;
    for (unsigned gr = 0; gr < h.granules; ++gr) {
        unsigned nonzero[2] = {0, 0};
        for (unsigned ch = 0; ch < nch; ++ch) {
            const granule_channel_info& g = si.gr[gr][ch];
            reservoir_reader r(st.reservoir, start, part2_start, st.reservoir_fill);
            const uint32_t end = part2_start + g.part2_3_length;
            const uint32_t data_end = std::min(end, held_bits);
            read_scalefactors(r, h, si, gr, ch, sf[gr][ch], gr == 1 ? &sf[0][ch] : nullptr);
            if (r.position() <= data_end) {
                // A last count1 quadruple that overruns the end is dropped
                // there; the lines before it stand.
                nonzero[ch] = decode_huffman(r, data_end, h, g, st.power_table, xr[ch]);
            } else {  // the scale factors alone overran the granule
                std::memset(xr[ch], 0, sizeof xr[ch]);
                nonzero[ch] = 0;
            }
            const band_layout b = make_band_layout(h, g);
            requantize(b, g, sf[gr][ch], st.gain_table, xr[ch], nonzero[ch]);
            part2_start = end;
        }
        if (nch == 2 && h.mode == 1 && h.mode_extension) {
            const granule_channel_info& g = si.gr[gr][1];
            joint_stereo(h, make_band_layout(h, g), g, sf[gr][1], xr[0], xr[1], std::max(nonzero[0], nonzero[1]));
        }
        const unsigned toggle = st.granule_toggle;
        // Each channel's samples in a run of their own, then interleaved.
        float pcm[2][576];
        for (unsigned ch = 0; ch < nch; ++ch) {
            const granule_channel_info& g = si.gr[gr][ch];
            hybrid_synthesis(make_band_layout(h, g), g, xr[ch], st.overlap[ch][toggle], st.overlap[ch][toggle ^ 1],
                             slots);
            synthesize(st.synthesis[ch], slots, 18, nch == 2 ? pcm[ch] : out + gr * 576, 1);
        }
        if (nch == 2) interleave_pair(pcm[0], pcm[1], out + gr * 2 * 576, 576);
        st.granule_toggle ^= 1;
    }
    result = 0;
    return true;
}
