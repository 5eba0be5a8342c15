// A test-only MPEG audio frame writer: Layer I, II and III frames built from
// explicit allocations, side information and quantised spectra, so that the
// decoder can be driven into paths the installed encoders never take.
#pragma once
#include <mpa_tables/mpa_tables.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "frames.h"

namespace mpa_test {

// Turns explicit frame descriptions into finished MPEG audio frames. Each layer's writer packs the
// header and then its fields, most significant bit first, asks frame_length for the size the
// header implies, and fills up to it with zeros. Content that does not fit throws instead of being
// cut. Layer III builds side information and main data apart and joins them at the end, because
// the side information states the bit length of each granule's data. Many fields go out unchecked,
// so a caller can also describe frames that break the format.
class bit_writer {
public:
    // Bits of value above the given width are dropped, so put(0x1F, 4) writes 1111. A width of 0
    // writes nothing.
    void put(uint32_t value, unsigned bits) {
        for (int i = static_cast<int>(bits) - 1; i >= 0; --i) put_bit((value >> i) & 1);
    }
    void put_bit(unsigned b) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
        ++count_;
    }
    // Copies bit by bit because the target may stand in the middle of a byte, as it can between
    // two granules.
    void append(const bit_writer& o) {
        for (size_t i = 0; i < o.count_; ++i) put_bit((o.bytes_[i / 8] >> (7 - i % 8)) & 1);
    }
    size_t bits() const { return count_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

// Member order matters, since the frame types initialise this by position: {3, 1, 1, 14, 0, 0, 0,
// 0} is MPEG-1 Layer I, no CRC, bit rate index 14, stereo.
struct header_fields {
    unsigned version = 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned layer = 3;
    unsigned protection_bit = 1;  // 1: no CRC
    unsigned bitrate_index = 9;
    unsigned sampling_rate_index = 0;
    unsigned padding = 0;
    unsigned mode = 0;  // 0 stereo, 1 joint stereo, 2 dual, 3 mono
    unsigned mode_extension = 0;
    unsigned channels() const { return mode == 3 ? 1 : 2; }
    unsigned sample_rate() const {
        static const unsigned rates[3] = {44100, 48000, 32000};
        return rates[sampling_rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    }
};

inline void write_header(bit_writer& w, const header_fields& h) {
    w.put(0x7FF, 11);
    w.put(h.version, 2);
    w.put(4 - h.layer, 2);
    w.put(h.protection_bit, 1);
    w.put(h.bitrate_index, 4);
    w.put(h.sampling_rate_index, 2);
    w.put(h.padding, 1);
    w.put(0, 1);
    w.put(h.mode, 2);
    w.put(h.mode_extension, 2);
    w.put(0, 4);  // copyright, original, emphasis
    if (!h.protection_bit) w.put(0xBEEF, 16);  // a CRC that is never checked
}

inline std::vector<uint8_t> padded(const bit_writer& w, size_t length) {
    std::vector<uint8_t> out = w.bytes();
    if (out.size() > length) throw std::logic_error("frame content exceeds the frame length");
    out.resize(length, 0);
    return out;
}

// ---- Layer I ----

struct layer1_frame {
    header_fields h{3, 1, 1, 14, 0, 0, 0, 0};
    uint8_t allocation[2][32] = {};  // 0 none, else bits - 1 (15 is forbidden)
    uint8_t scalefactor[2][32] = {};
    uint16_t samples[2][12][32] = {};  // codes
};

inline std::vector<uint8_t> write_layer1(const layer1_frame& f) {
    bit_writer w;
    write_header(w, f.h);
    const unsigned nch = f.h.channels();
    // In joint stereo, subbands from bound upwards share one allocation and one set of samples;
    // mode_extension 0 to 3 gives 4, 8, 12 or 16. In the other modes nothing is shared.
    const unsigned bound = f.h.mode == 1 ? 4 * (f.h.mode_extension + 1) : 32;
    for (unsigned sb = 0; sb < 32; ++sb)
        for (unsigned ch = 0; ch < (sb < bound ? nch : 1); ++ch) w.put(f.allocation[ch][sb], 4);
    // From the bound upwards channel 1's own allocation is ignored, but its scale factors are
    // still written.
    auto alloc = [&](unsigned ch, unsigned sb) { return sb < bound ? f.allocation[ch][sb] : f.allocation[0][sb]; };
    for (unsigned sb = 0; sb < 32; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch)
            if (alloc(ch, sb)) w.put(f.scalefactor[ch][sb], 6);
    for (unsigned s = 0; s < 12; ++s)
        for (unsigned sb = 0; sb < 32; ++sb)
            for (unsigned ch = 0; ch < (sb < bound ? nch : 1); ++ch)
                if (alloc(ch, sb)) w.put(f.samples[ch][s][sb], alloc(ch, sb) + 1);
    // The header is already in w, so its length can be read back; bit rate index 0 gives 0 here.
    const uint32_t rated = frame_length(w.bytes().data());
    const size_t length = rated ? rated : (w.bits() + 7) / 8;  // free format: as long as the content
    return padded(w, length);
}

// ---- Layer II ----

struct layer2_frame {
    header_fields h{3, 2, 1, 10, 0, 0, 0, 0};
    // Has to agree with the table a decoder derives from the header; write_layer2 does not compare
    // the two.
    unsigned table = 1;                   // allocation table the frame is written for
    uint8_t allocation[2][32] = {};       // allocation codes
    uint8_t scalefactor[2][32][3] = {};   // scfsi is always 0: three factors
    uint16_t samples[2][36][32] = {};     // level index per sample (below the class's steps)
    size_t length = 0;                    // 0: as the bit rate says
};

inline std::vector<uint8_t> write_layer2(const layer2_frame& f) {
    const auto& t = mpa_tables::mp2_allocation_tables[f.table];
    bit_writer w;
    write_header(w, f.h);
    const unsigned nch = f.h.channels();
    unsigned bound = f.h.mode == 1 ? 4 * (f.h.mode_extension + 1) : 32;
    // A short table can end before the joint stereo bound, and no subband past sblimit is coded.
    if (bound > t.sblimit) bound = t.sblimit;
    auto alloc = [&](unsigned ch, unsigned sb) { return sb < bound ? f.allocation[ch][sb] : f.allocation[0][sb]; };
    for (unsigned sb = 0; sb < t.sblimit; ++sb)
        for (unsigned ch = 0; ch < (sb < bound ? nch : 1); ++ch) w.put(f.allocation[ch][sb], t.nbal[sb]);
    for (unsigned sb = 0; sb < t.sblimit; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch)
            if (alloc(ch, sb)) w.put(0, 2);
    for (unsigned sb = 0; sb < t.sblimit; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch)
            if (alloc(ch, sb))
                for (unsigned i = 0; i < 3; ++i) w.put(f.scalefactor[ch][sb][i], 6);
    for (unsigned gr = 0; gr < 12; ++gr)
        for (unsigned sb = 0; sb < t.sblimit; ++sb)
            for (unsigned ch = 0; ch < (sb < bound ? nch : 1); ++ch) {
                unsigned a = alloc(ch, sb);
                if (!a) continue;
                const auto& q = mpa_tables::mp2_quant_classes[t.klass[sb][a]];
                // Rows hold 32 subbands, so offsets 32 and 64 reach the same subband in the next
                // two time slots.
                const uint16_t* s0 = &f.samples[ch][gr * 3][sb];
                const unsigned steps = q.steps;
                // The remainder keeps each index below steps; a larger one would spill into its
                // neighbours in a grouped codeword.
                const unsigned v[3] = {s0[0] % steps, s0[32] % steps, s0[64] % steps};
                // Grouping packs three indices as one number in base steps, first sample lowest:
                // with 3 steps, indices 1, 2, 0 give 1 + 3 * (2 + 3 * 0) = 7.
                if (q.grouping)
                    w.put(v[0] + q.steps * (v[1] + q.steps * v[2]), q.bits_per_codeword);
                else
                    for (unsigned i = 0; i < 3; ++i) w.put(v[i], q.bits_per_sample);
            }
    // A free-format frame needs f.length, because frame_length returns 0 for it and padded would
    // then throw.
    const size_t length = f.length ? f.length : frame_length(w.bytes().data());
    return padded(w, length);
}

// ---- Layer III ----

struct layer3_channel {
    unsigned block_type = 0;  // with window switching: 1, 2 or 3
    bool window_switching = false;
    bool mixed = false;
    unsigned global_gain = 170;
    unsigned scalefac_compress = 0;
    // With window switching only the first two are sent. Region 1 then runs to the end of the big
    // values, which leaves region 2 empty.
    unsigned table_select[3] = {15, 15, 15};
    unsigned subblock_gain[3] = {0, 0, 0};
    unsigned region0_count = 7, region1_count = 7;
    unsigned preflag = 0, scalefac_scale = 0, count1table_select = 0;
    // Scale factor values in transmission order, with their bit widths.
    std::vector<std::pair<unsigned, unsigned>> scalefactors;
    int spectrum[576] = {};
    unsigned big_values = 0;   // pairs
    unsigned count1_end = 0;   // line where the count1 quadruples stop
    int part2_3_extra = 0;     // added to the written part2_3_length (fault cases)
};

struct layer3_frame {
    header_fields h{3, 3, 1, 14, 0, 0, 0, 0};
    // Goes into the side information as given and moves no data: the granules still start right
    // after this frame's side information.
    unsigned main_data_begin = 0;
    // Indexed by granule, then channel. MPEG-2 and MPEG-2.5 frames use granule 0 alone, and mono
    // frames channel 0 alone.
    layer3_channel gr[2][2];
    std::vector<uint8_t> extra_main_data;  // bytes after the granules' data
};

inline void put_codeword(bit_writer& w, const mpa_tables::huffman_codebook& book, unsigned symbol) {
    if (symbol >= book.count || book.codewords[symbol].length == 0) throw std::logic_error("no codeword");
    w.put(book.codewords[symbol].code, book.codewords[symbol].length);
}

// Gives the line where region 0 or 1 stops. The counts are bands minus one, so region0_count 7
// ends at long_lines[8]; the index is capped at 22 because counts of 15 and 7 would ask for 24.
inline unsigned region_end(const header_fields& h, const layer3_channel& c, unsigned region) {
    // Each version has three rows, one per sampling rate: 22.05 kHz is version 2, index 0, so row
    // 3.
    unsigned row = (h.version == 3 ? 0 : h.version == 2 ? 3 : 6) + h.sampling_rate_index;
    const auto& b = mpa_tables::mp3_sfb_boundaries[row];
    unsigned end;
    if (c.window_switching)
        end = region == 0 ? (c.block_type == 2 ? 3u * b.short_lines[3] : b.long_lines[8]) : 576;
    else
        end = region == 0 ? b.long_lines[std::min(c.region0_count + 1, 22u)]
                          : b.long_lines[std::min(c.region0_count + c.region1_count + 2, 22u)];
    return std::min({end, 2 * c.big_values, 576u});
}

// Writes scale factors, then the three big-value regions, then the quadruples. write_layer3 calls
// this twice per granule and channel, once for the bits and once for their length, so the output
// must depend on the arguments alone.
inline bit_writer write_granule_data(const header_fields& h, const layer3_channel& c) {
    bit_writer w;
    for (auto [value, bits] : c.scalefactors) w.put(value, bits);
    const unsigned ends[3] = {region_end(h, c, 0), std::max(region_end(h, c, 0), region_end(h, c, 1)),
                              std::min(2 * c.big_values, 576u)};
    unsigned i = 0;
    for (unsigned r = 0; r < 3; ++r) {
        const auto& t = mpa_tables::mp3_big_value_tables[c.table_select[r]];
        for (; i < ends[r]; i += 2) {
            // A table without a codebook sends no bits, yet i still advances, so nonzero values in
            // such a region are left out.
            if (!t.book) continue;
            int v[2] = {c.spectrum[i], c.spectrum[i + 1]};
            unsigned a[2], e[2];
            for (int k = 0; k < 2; ++k) {
                a[k] = static_cast<unsigned>(std::abs(v[k]));
                // With linbits, 15 is an escape: 20 is coded as 15 with 5 in the extra bits, and
                // 15 itself still sends extra bits of 0.
                e[k] = t.linbits ? std::min(a[k], 15u) : a[k];
                if (e[k] >= t.xy_size) throw std::logic_error("value too large for the table");
            }
            put_codeword(w, *t.book, e[0] * t.xy_size + e[1]);
            // The first value's extra bits and sign precede the second's. A zero has no sign bit.
            for (int k = 0; k < 2; ++k) {
                if (t.linbits && e[k] == 15) w.put(a[k] - 15, t.linbits);
                if (a[k]) w.put_bit(v[k] < 0);
            }
        }
    }
    const auto& quad = c.count1table_select ? mpa_tables::mp3_count1_table_b : mpa_tables::mp3_count1_table_a;
    // Carries on from the line where the pairs stopped. Fewer than four lines left before
    // count1_end are not written.
    for (; i + 4 <= c.count1_end; i += 4) {
        unsigned sym = 0;
        // The first line takes the highest bit, so 1, 0, 0, -1 gives 9. Magnitudes are not coded:
        // a 2 is written just like a 1.
        for (int k = 0; k < 4; ++k) sym |= (c.spectrum[i + k] != 0) << (3 - k);
        put_codeword(w, quad, sym);
        for (int k = 0; k < 4; ++k)
            if (c.spectrum[i + k]) w.put_bit(c.spectrum[i + k] < 0);
    }
    return w;
}

inline std::vector<uint8_t> write_layer3(const layer3_frame& f) {
    const header_fields& h = f.h;
    const bool lsf = h.version != 3;
    const unsigned nch = h.channels(), granules = lsf ? 1 : 2;
    bit_writer side, main;
    for (unsigned g = 0; g < granules; ++g)
        for (unsigned ch = 0; ch < nch; ++ch) {
            bit_writer data = write_granule_data(h, f.gr[g][ch]);
            // Granules follow one another without byte alignment.
            main.append(data);
        }
    for (uint8_t b : f.extra_main_data) main.put(b, 8);
    if (!lsf) {
        side.put(f.main_data_begin, 9);
        side.put(0, nch == 1 ? 5 : 3);
        side.put(0, 4 * nch);  // scfsi
    } else {
        side.put(f.main_data_begin, 8);
        side.put(0, nch == 1 ? 1 : 2);
    }
    for (unsigned g = 0; g < granules; ++g)
        for (unsigned ch = 0; ch < nch; ++ch) {
            const layer3_channel& c = f.gr[g][ch];
            const int length = static_cast<int>(write_granule_data(h, c).bits()) + c.part2_3_extra;
            // Only the low 12 bits are kept, so a part2_3_extra that makes the sum -1 is written
            // as 4095.
            side.put(static_cast<unsigned>(length), 12);
            side.put(c.big_values, 9);
            side.put(c.global_gain, 8);
            side.put(c.scalefac_compress, lsf ? 9 : 4);
            // Both branches below take 22 bits, so the side information has a fixed size in whole
            // bytes, 32 for MPEG-1 stereo and 17 for MPEG-1 mono, and the main data starts on a
            // byte boundary.
            side.put(c.window_switching, 1);
            if (c.window_switching) {
                side.put(c.block_type, 2);
                side.put(c.mixed, 1);
                side.put(c.table_select[0], 5);
                side.put(c.table_select[1], 5);
                for (unsigned k = 0; k < 3; ++k) side.put(c.subblock_gain[k], 3);
            } else {
                for (unsigned k = 0; k < 3; ++k) side.put(c.table_select[k], 5);
                side.put(c.region0_count, 4);
                side.put(c.region1_count, 3);
            }
            if (!lsf) side.put(c.preflag, 1);
            side.put(c.scalefac_scale, 1);
            side.put(c.count1table_select, 1);
        }
    bit_writer w;
    write_header(w, h);
    w.append(side);
    w.append(main);
    const size_t length = frame_length(w.bytes().data());
    return padded(w, length);
}

}  // namespace mpa_test
