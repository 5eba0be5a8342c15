/*
 * Rewrites an ADTS stream as error-resilient access units that carry the same quantised values, so
 * that both forms can be decoded and compared. convert_to_er splits the stream, lets the library's
 * own parsing calls fill the elements in parse_block, and writes each element back through
 * write_channel with Huffman or RVLC scale factors and plain or reordered spectral data. The
 * parsing calls depend on the decoder handle, whose object type, rate index and channel
 * configuration must be set first. A unit that cannot be written ends the conversion with ok still
 * false, though earlier units and counts stay in the result.
 */
#include "er_convert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "aac_tables/aac_tables.h"
#include "bit_writer.h"
#include "decode_helpers.h"
#include "decoder_internal.h"
#include "hcr.h"
#include <algorithm>
#include <deque>
#include "rvlc_tables.h"

namespace decoder_test {
namespace {

using writer = bit_writer;

// One parsed single, LFE or pair element. The second entry of each array is filled only for a
// pair. The spectrum holds quantised integers, ready to be looked up in the codebooks again.
struct element {
    uint8_t id = 0, tag = 0, common_window = 0;
    aacdlib_ics ics[2];
    int16_t spectrum[2][1024];
};

// One Huffman codeword with its sign and escape bits, as a bit string.
struct codeword_bits {
    uint64_t bits = 0;  // right-aligned
    unsigned length = 0;
    // Bits put first end up highest. The value is not masked, so it must fit in w bits.
    void put(uint64_t v, unsigned w) {
        bits = (bits << w) | v;
        length += w;
    }
};

// Encodes four values for books 1 to 4 and two for the others. The values must lie within the
// range of the book, since they directly form the table index. Books 3, 4 and 7 upwards store
// magnitudes, so a sign bit follows for each nonzero value.
codeword_bits encode_codeword(uint8_t book, const int16_t* v) {
    codeword_bits out;
    const bool quad = book <= 4;
    const bool uns = book == 3 || book == 4 || book >= 7;
    unsigned index = 0;
    auto mag = [](int x) { return x < 0 ? -x : x; };
    switch (book) {
        // Signed values are shifted to digits 0 to 2 of a base-3 number: (1, 0, -1, 0) gives 54 +
        // 9 + 0 + 1 = 64.
        case 1: case 2: index = 27 * (v[0] + 1) + 9 * (v[1] + 1) + 3 * (v[2] + 1) + (v[3] + 1); break;
        case 3: case 4: index = 27 * mag(v[0]) + 9 * mag(v[1]) + 3 * mag(v[2]) + mag(v[3]); break;
        case 5: case 6: index = 9 * (v[0] + 4) + (v[1] + 4); break;
        case 7: case 8: index = 8 * mag(v[0]) + mag(v[1]); break;
        case 9: case 10: index = 13 * mag(v[0]) + mag(v[1]); break;
        // In book 11 the index value 16 announces an escape, so (20, -3) looks up 17 * 16 + 3 =
        // 275.
        default: index = 17 * unsigned(std::min(mag(v[0]), 16)) + unsigned(std::min(mag(v[1]), 16)); break;
    }
    const auto& cw = aac_tables::spectrum_codebooks[book].codewords[index];
    out.put(cw.code, cw.length);
    const int n = quad ? 4 : 2;
    if (uns)
        for (int k = 0; k < n; ++k)
            if (v[k]) out.put(v[k] < 0 ? 1 : 0, 1);
    // Escapes come after both signs. For 40 the exponent e is 5, so the bits are a one, a zero and
    // then 40 - 32 = 8 in five bits. For 20, e is 4 and no leading one is written.
    if (book == 11)
        for (int k = 0; k < 2; ++k) {
            const int m = mag(v[k]);
            if (m < 16) continue;
            unsigned e = 4;
            while ((1 << (e + 1)) <= m) ++e;
            for (unsigned i = 4; i < e; ++i) out.put(1, 1);
            out.put(0, 1);
            out.put(uint64_t(m - (1 << e)), e);
        }
    return out;
}

// Writes one flag per scale factor band, for at most 40 bands even when max_sfb is larger.
void write_ltp_data(writer& w, const aacdlib_ics& ics, const aacdlib_ltp_info& ltp) {
    w.put(ltp.lag, 11);
    w.put(ltp.coef, 3);
    const unsigned last = ics.max_sfb < 40 ? ics.max_sfb : 40;
    for (unsigned b = 0; b < last; ++b) w.put(ltp.long_used[b], 1);
}

// With LTP, a channel without a common window carries its LTP data here.
void write_ics_info(writer& w, const aacdlib_ics& ics, bool ltp, bool common_window) {
    w.put(0, 1);
    w.put(ics.window_sequence, 2);
    w.put(ics.window_shape, 1);
    // Short windows have a 4-bit band count and seven grouping bits, and carry no prediction flag.
    if (ics.window_sequence == EIGHT_SHORT_SEQUENCE) {
        w.put(ics.max_sfb, 4);
        w.put(ics.scale_factor_grouping, 7);
        return;
    }
    w.put(ics.max_sfb, 6);
    w.put(ltp ? ics.predictor_data_present : 0, 1);
    // With a common window convert_to_er writes the LTP data itself: the first channel's after the
    // mid/side mask, the second's between the two channel streams.
    if (!ltp || !ics.predictor_data_present || common_window) return;
    w.put(ics.ltp.data_present, 1);
    if (ics.ltp.data_present) write_ltp_data(w, ics, ics.ltp);
}

void write_section_data(writer& w, const aacdlib_ics& ics) {
    const bool sw = ics.window_sequence == EIGHT_SHORT_SEQUENCE;
    const unsigned bits = sw ? 3 : 5, esc = (1u << bits) - 1;
    for (int g = 0; g < ics.num_window_groups; ++g)
        for (int i = 0; i < ics.num_sec[g]; ++i) {
            w.put(ics.sect_cb[g][i], 4);
            unsigned len = ics.sect_end[g][i] - ics.sect_start[g][i];
            // The all-ones value means that more length follows, so a long-window section of 40
            // bands is written as 31 and 9. A section of exactly 31 needs a closing 0.
            while (len >= esc) {
                w.put(esc, bits);
                len -= esc;
            }
            w.put(len, bits);
        }
}

// Spectral, intensity and noise bands each keep their own running value, and a difference is taken
// only against the last band of the same kind. Zero bands write nothing and leave all three values
// alone.
void write_huffman_scale_factors(writer& w, const aacdlib_ics& ics) {
    int scale = ics.global_gain, pos = 0, noise = ics.global_gain - 90;
    bool first = true;
    const auto& book = aac_tables::scalefactor_codebook;
    for (int g = 0; g < ics.num_window_groups; ++g)
        for (int b = 0; b < ics.max_sfb; ++b) {
            const int sf = ics.scale_factors[g][b];
            switch (ics.sfb_cb[g][b]) {
                case ZERO_HCB: break;
                case NOISE_HCB:
                    if (first) {
                        // The first noise band is a plain 9-bit number, biased by 256 to allow
                        // negative differences. With gain 160 and value 75 the start is 70, so 261
                        // is written.
                        w.put(uint32_t(sf - noise + 256), 9);
                        first = false;
                    } else {
                        w.put(book.codewords[sf - noise + 60].code, book.codewords[sf - noise + 60].length);
                    }
                    noise = sf;
                    break;
                case INTENSITY_HCB:
                case INTENSITY_HCB2:
                    w.put(book.codewords[sf - pos + 60].code, book.codewords[sf - pos + 60].length);
                    pos = sf;
                    break;
                default:
                    // The table is centred on 60, so a difference of -3 uses entry 57. Differences
                    // must stay within -60 to 60.
                    w.put(book.codewords[sf - scale + 60].code, book.codewords[sf - scale + 60].length);
                    scale = sf;
                    break;
            }
        }
}

// The scan stops only at a match, so the value must be present in the table.
const aacdlib_rvlc_entry& rvlc_entry(const aacdlib_rvlc_entry* book, int value) {
    for (const aacdlib_rvlc_entry* e = book;; ++e)
        if (e->value == value) return *e;
}

// Fills three writers because the parts lie apart in the stream: the side information goes out at
// once, while write_channel places the codewords and escapes later. A false result comes before
// anything is written to side.
bool write_rvlc(writer& side, writer& codes, writer& escapes, const aacdlib_ics& ics) {
    // The noise start of -346 combines the -90 and the bias of 256 from the Huffman form, so the
    // first noise value is the same number in both: 75 - (160 - 346) = 261.
    int scale = ics.global_gain, pos = 0, noise = ics.global_gain - 346;
    bool first = true;
    int dpcm_noise = 0;
    auto diff = [&](int d) {
        if (d > -7 && d < 7) {
            const auto& e = rvlc_entry(aacdlib_rvlc_sf_book, d);
            codes.put(e.code, e.length);
            return;
        }
        // A difference of 7 or more in size is sent as plus or minus 7, with the excess in the
        // escape part. So 9 becomes 7 with escape 2, and -7 itself needs escape 0.
        const auto& e = rvlc_entry(aacdlib_rvlc_sf_book, d > 0 ? 7 : -7);
        codes.put(e.code, e.length);
        const auto& x = rvlc_entry(aacdlib_rvlc_escape_book, d > 0 ? d - 7 : -d - 7);
        escapes.put(x.code, x.length);
    };
    for (int g = 0; g < ics.num_window_groups; ++g)
        for (int b = 0; b < ics.max_sfb; ++b) {
            const int sf = ics.scale_factors[g][b];
            switch (ics.sfb_cb[g][b]) {
                case ZERO_HCB: break;
                case NOISE_HCB:
                    if (first) {
                        // The first noise band has no codeword. Its value goes into the side
                        // information and must fit in nine bits.
                        dpcm_noise = sf - noise;
                        if (dpcm_noise < 0 || dpcm_noise > 511) return false;
                        first = false;
                    } else {
                        diff(sf - noise);
                    }
                    noise = sf;
                    break;
                case INTENSITY_HCB:
                case INTENSITY_HCB2:
                    diff(sf - pos);
                    pos = sf;
                    break;
                default:
                    diff(sf - scale);
                    scale = sf;
                    break;
            }
        }
    const bool sw = ics.window_sequence == EIGHT_SHORT_SEQUENCE;
    // With noise bands the length field also counts the nine bits of the last noise position: 100
    // codeword bits are announced as 109. The field has 9 bits for long windows and 11 for short
    // ones, and the escape length has 8, hence the limits checked next.
    const size_t length = codes.n + (ics.noise_used ? 9 : 0);
    if (length >= (1u << (sw ? 11 : 9)) || escapes.n > 255) return false;
    side.put(0, 1);                  // sf_concealment
    side.put(ics.global_gain, 8);    // rev_global_gain (not used by the decoder)
    side.put(uint32_t(length), sw ? 11 : 9);
    if (ics.noise_used) side.put(uint32_t(dpcm_noise), 9);
    side.put(escapes.n ? 1 : 0, 1);
    if (escapes.n) side.put(uint32_t(escapes.n), 8);
    if (ics.noise_used) side.put(0, 9);  // dpcm_noise_last_position
    return true;
}

void write_tns(writer& w, const aacdlib_ics& ics) {
    const bool sw = ics.window_sequence == EIGHT_SHORT_SEQUENCE;
    const aacdlib_tns_info& t = ics.tns;
    for (int win = 0; win < ics.num_windows; ++win) {
        w.put(t.n_filt[win], sw ? 1 : 2);
        if (!t.n_filt[win]) continue;
        w.put(t.coef_res[win], 1);
        for (int f = 0; f < t.n_filt[win]; ++f) {
            w.put(t.length[win][f], sw ? 4 : 6);
            w.put(t.order[win][f], sw ? 3 : 5);
            // A filter of order 0 has no direction, compression or coefficient fields.
            if (!t.order[win][f]) continue;
            w.put(t.direction[win][f], 1);
            w.put(t.coef_compress[win][f], 1);
            // Each coefficient takes 3 bits, one more with the higher resolution and one fewer
            // when compressed, so 2 to 4 bits in all.
            for (int i = 0; i < t.order[win][f]; ++i) w.put(t.coef[win][f][i], 3u + t.coef_res[win] - t.coef_compress[win][f]);
        }
    }
}

// Spectral data in bitstream order; each group's values start at its first window.
void write_spectral(writer& w, const aacdlib_ics& ics, const int16_t* spectrum) {
    unsigned window = 0;
    for (int g = 0; g < ics.num_window_groups; ++g) {
        // For short windows a group starts at 128 times the number of windows before it: after
        // three windows that is 384. A long window starts at 0.
        unsigned pos = (ics.swb_offset_max == 1024 ? 0 : 128) * window;
        window += ics.window_group_length[g];
        for (int i = 0; i < ics.num_sec[g]; ++i) {
            const uint8_t cb = ics.sect_cb[g][i];
            unsigned lo = ics.swb_offset[ics.sect_start[g][i]], hi = ics.swb_offset[ics.sect_end[g][i]];
            if (hi > ics.swb_offset_max) hi = ics.swb_offset_max;
            const unsigned count = ics.window_group_length[g] * (hi - lo);
            if (cb >= 1 && cb <= 11) {
                const unsigned step = cb <= 4 ? 4 : 2;
                for (unsigned k = 0; k < count; k += step) {
                    const codeword_bits c = encode_codeword(cb, spectrum + pos + k);
                    // The writer takes at most 32 bits at a time, so a 40-bit codeword goes out as
                    // its upper 8 bits and then its lower 32.
                    w.put(uint32_t(c.bits >> 32), c.length > 32 ? c.length - 32 : 0);
                    w.put(uint32_t(c.bits), c.length > 32 ? 32 : c.length);
                }
            }
            // Sections without codewords must advance the position too, or later sections would
            // read the wrong values.
            pos += count;
        }
    }
}

// Upper bound in bits on a segment's width, indexed by codebook. The width used is the smaller of
// this and the longest codeword of the channel.
const uint8_t hcr_max_length[12] = {0, 11, 9, 20, 16, 13, 11, 14, 12, 17, 14, 49};

struct hcr_codeword {
    uint8_t book;
    codeword_bits bits;
    unsigned core_length;  // codeword and sign bits, without escapes
};

// Carries borrowed pointers through the untyped callback argument. Both must stay valid until the
// enumeration returns.
struct collect_ctx {
    const int16_t* spectrum;
    std::vector<hcr_codeword>* out;
};

// Called back by aacdlib_hcr_enumerate for each codeword. The order of the calls becomes the order
// in which layout places the codewords, so the list must not be sorted afterwards.
void collect(void* ctx, uint8_t book, uint16_t position, uint8_t) {
    auto* c = static_cast<collect_ctx*>(ctx);
    hcr_codeword cw;
    cw.book = book;
    cw.bits = encode_codeword(book, c->spectrum + position);
    cw.core_length = cw.bits.length;
    if (book == 11)
        for (int k = 0; k < 2; ++k) {
            const int m = std::abs(c->spectrum[position + k]);
            if (m < 16) continue;
            unsigned e = 4;
            while ((1 << (e + 1)) <= m) ++e;
            // For a magnitude of 40, e is 5 and 7 bits are taken off.
            cw.core_length -= 2 * e - 3;  // e - 4 ones, a zero and e bits
        }
    c->out->push_back(cw);
}

// Bit 0 is the first bit sent, the highest one in use.
inline unsigned bit_of(const codeword_bits& c, unsigned i) { return unsigned(c.bits >> (c.length - 1 - i)) & 1; }

// Lays the codewords out the way the reordering decoder reads them, for a
// given total length; false when the layout does not come out.
bool layout(const std::vector<hcr_codeword>& cws, unsigned L, unsigned W, std::vector<uint8_t>* data) {
    // The result has one entry per bit, not packed bytes. L is the total length to fill and W the
    // longest codeword.
    data->assign(L, 0);
    // Each queue lists the free bit positions of one segment in the order in which the next pass
    // will read them.
    std::vector<std::deque<unsigned>> segs;
    struct pending {
        size_t index;
        unsigned placed;
        bool finished;
    };
    std::vector<pending> np;
    unsigned K = 0;
    bool closed = false;
    for (size_t i = 0; i < cws.size(); ++i) {
        const auto& c = cws[i];
        if (!closed && segs.size() < 512) {
            const unsigned w = std::min<unsigned>(hcr_max_length[c.book], W);
            if (K + w <= L) {
                if (c.bits.length > w) return false;
                for (unsigned b = 0; b < c.bits.length; ++b) (*data)[K + b] = uint8_t(bit_of(c.bits, b));
                std::deque<unsigned> rest;
                // Free positions are queued from the right end, since the first pass over the
                // leftovers runs backwards. A 5-bit codeword in an 8-bit segment at position 10
                // leaves 17, 16, 15.
                for (unsigned p = K + w; p-- > K + c.bits.length;) rest.push_back(p);
                segs.push_back(rest);
                K += w;
                continue;
            }
            if (K < L && !segs.empty()) {
                // Bits too few for another segment join the last one. They lie to its right, so in
                // backward order they must come before that segment's own free positions.
                std::deque<unsigned> merged;
                for (unsigned p = L; p-- > K;) merged.push_back(p);
                for (unsigned p : segs.back()) merged.push_back(p);
                segs.back() = merged;
            }
            K = L;
            // Once one codeword has found no room, all later ones wait too, even if a narrower one
            // would fit.
            closed = true;
        }
        np.push_back({i, 0, false});
    }
    const size_t S = segs.size();
    if (S == 0) return false;
    // Waiting codewords are handled in sets of one per segment: 4 segments and 5 codewords give (4
    // + 5) / 4 = 2 sets. An exact multiple adds an empty set, which places nothing.
    const size_t sets = (S + np.size()) / S;
    for (size_t set = 1; set <= sets; ++set) {
        const size_t first = (set - 1) * S;
        // In each trial codeword k moves to the next segment, wrapping at the end, so after S
        // trials it has been offered each segment once. With 3 segments, codeword 2 tries segment
        // 0 in trial 1.
        for (size_t j = 0; j < S; ++j)
            for (size_t k = 0; k < S && first + k < np.size(); ++k) {
                pending& p = np[first + k];
                if (p.finished) continue;
                auto& seg = segs[(k + j) % S];
                if (seg.empty()) continue;
                const auto& c = cws[p.index];
                const size_t available = p.placed + seg.size();
                if (available >= c.bits.length) {
                    for (unsigned b = p.placed; b < c.bits.length; ++b) {
                        (*data)[seg.front()] = uint8_t(bit_of(c.bits, b));
                        seg.pop_front();
                    }
                    p.finished = true;
                } else if (available >= c.core_length) {
                    return false;  // the decoder would take a cut escape as complete
                } else {
                    // A codeword that does not fit uses up the segment and continues in another
                    // one in a later trial. The placed count remembers where to go on.
                    while (!seg.empty()) {
                        (*data)[seg.front()] = uint8_t(bit_of(c.bits, p.placed++));
                        seg.pop_front();
                    }
                }
            }
        // The reading direction flips after each set, so the next set fills what is left from the
        // other end.
        for (auto& seg : segs) std::reverse(seg.begin(), seg.end());
    }
    for (const auto& p : np)
        if (!p.finished) return false;
    return true;
}

// The two lengths get their own writer because they come before the TNS data in the stream, while
// the reordered bits come after it.
bool write_hcr(writer& w, writer& lengths, const aacdlib_ics& ics, const int16_t* spectrum, er_stream* stats) {
    std::vector<hcr_codeword> cws;
    collect_ctx ctx{spectrum, &cws};
    aacdlib_hcr_enumerate(&ics, false, 1024, collect, &ctx);
    unsigned W = 1, total = 0, full = 0;
    for (const auto& c : cws) W = std::max(W, c.bits.length);
    // At most 512 codewords means that each can have its own segment, as layout opens no more than
    // that.
    if (W > 49 || cws.size() > 512) return false;
    for (const auto& c : cws) {
        total += c.bits.length;
        full += std::min<unsigned>(hcr_max_length[c.book], W);
    }
    std::vector<uint8_t> data;
    unsigned L = 0;
    if (cws.empty()) {
        // A channel without codewords announces zero for both lengths and writes no spectral bits.
        lengths.put(0, 14);
        lengths.put(0, 6);
        return true;
    }
    // The shortest layout that works exercises the non-priority passes; the
    // one-segment-per-codeword layout always works.
    for (unsigned candidate = total; candidate <= full; ++candidate)
        if (layout(cws, candidate, W, &data)) {
            L = candidate;
            break;
        }
    if (!L) return false;
    // The limit is 6144 bits for one channel. The counters change only after this check, so they
    // leave out channels rejected here.
    if (L > 6144) return false;
    ++stats->hcr_channels;
    // Below the full width at least one codeword has no segment of its own and has to use leftover
    // space.
    if (L < full) ++stats->hcr_shared;
    lengths.put(L, 14);
    lengths.put(W, 6);
    for (uint8_t b : data) w.put(b, 1);
    return true;
}

// Writes one channel in error-resilient order: side information and flags, the reordering lengths,
// the RVLC data, the TNS data and the spectral bits last. Pulse and gain control data are refused
// because both flags are written as 0.
bool write_channel(writer& w, const element& e, int c, const er_options& o, er_stream* stats) {
    const aacdlib_ics& ics = e.ics[c];
    if (ics.pulse_data_present || ics.gain_control_data_present) return false;
    w.put(ics.global_gain, 8);
    // With a common window the caller has already written the window information once for both
    // channels.
    if (!e.common_window) write_ics_info(w, ics, o.ltp, false);
    write_section_data(w, ics);
    writer rvlc_codes, rvlc_escapes;
    if (o.rvlc) {
        if (!write_rvlc(w, rvlc_codes, rvlc_escapes, ics)) return false;
    } else {
        write_huffman_scale_factors(w, ics);
    }
    w.put(0, 1);  // pulse_data_present
    w.put(ics.tns_data_present, 1);
    w.put(0, 1);  // gain_control_data_present
    writer spectral, lengths;
    if (o.hcr) {
        if (!write_hcr(spectral, lengths, ics, e.spectrum[c], stats)) return false;
        w.append(lengths);
    } else {
        write_spectral(spectral, ics, e.spectrum[c]);
    }
    if (o.rvlc) {
        w.append(rvlc_codes);
        w.append(rvlc_escapes);
    }
    if (ics.tns_data_present) write_tns(w, ics);
    w.append(spectral);
    return true;
}

// Gives true only when the end element is reached. A parsing error, another element type or 64
// elements without an end give false, and out may then hold the elements read so far.
bool parse_block(aacdlib_decoder* d, const std::vector<uint8_t>& unit, std::vector<std::unique_ptr<element>>* out) {
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, unit.data(), uint32_t(unit.size()));
    for (int guard = 0; guard < 64; ++guard) {
        const uint8_t id = uint8_t(aacdlib_bits_get(&r, 3));
        if (id == ID_END) return true;
        if (id == ID_FIL) {
            // Fill elements are read only to reach the next element, and like data elements they
            // are left out of the converted stream.
            if (aacdlib_fill_element(d, &r, d->drc, 255)) return false;
            continue;
        }
        if (id == ID_DSE) {
            aacdlib_bits_get(&r, 4);
            const bool align = aacdlib_bits_get1(&r);
            unsigned count = aacdlib_bits_get(&r, 8);
            // A count of 255 is extended by a second byte, so 255 followed by 10 skips 265 bytes.
            if (count == 255) count += aacdlib_bits_get(&r, 8);
            if (align) aacdlib_bits_byte_align(&r);
            for (unsigned i = 0; i < count; ++i) aacdlib_bits_get(&r, 8);
            continue;
        }
        if (id != ID_SCE && id != ID_CPE && id != ID_LFE) return false;
        auto e = std::make_unique<element>();
        // Flags and arrays that the stream does not set then read as zero when the element is
        // written back.
        std::memset(static_cast<void*>(e.get()), 0, sizeof(element));
        e->id = id;
        e->tag = uint8_t(aacdlib_bits_get(&r, 4));
        aacdlib_element el{0, -1, e->tag, 0};
        if (id == ID_CPE) {
            e->common_window = uint8_t(aacdlib_bits_get1(&r));
            el.common_window = e->common_window;
            if (e->common_window) {
                if (aacdlib_ics_info(d, &e->ics[0], &r, 1)) return false;
                e->ics[0].ms_mask_present = uint8_t(aacdlib_bits_get(&r, 2));
                // Only mask value 1 is followed by flags for each band.
                if (e->ics[0].ms_mask_present == 1)
                    for (int g = 0; g < e->ics[0].num_window_groups; ++g)
                        for (int b = 0; b < e->ics[0].max_sfb; ++b) e->ics[0].ms_used[g][b] = uint8_t(aacdlib_bits_get1(&r));
                // The copy must come before the channel streams are read, because the second one
                // has no window information of its own.
                e->ics[1] = e->ics[0];
            }
            if (aacdlib_channel_stream(d, &el, &r, &e->ics[0], e->spectrum[0])) return false;
            if (aacdlib_channel_stream(d, &el, &r, &e->ics[1], e->spectrum[1])) return false;
        } else {
            if (aacdlib_channel_stream(d, &el, &r, &e->ics[0], e->spectrum[0])) return false;
        }
        out->push_back(std::move(e));
    }
    return false;
}

}  // namespace

er_stream convert_to_er(const std::vector<uint8_t>& adts, const er_options& o) {
    er_stream s;
    std::vector<uint8_t> asc;
    std::vector<std::vector<uint8_t>> units;
    if (!split_adts(adts, &asc, &units)) return s;
    const unsigned ot = asc[0] >> 3, sf = ((asc[0] & 7) << 1) | (asc[1] >> 7), cc = (asc[1] >> 3) & 15;
    // Plain conversion takes object type 2 (LC) and the LTP form takes type 4. Other input returns
    // with ok false and no decoder opened.
    if (ot != (o.ltp ? 4u : 2u) || cc < 1 || cc > 7 || sf > 11) return s;
    aacdlib_decoder* d = aacdlib_open();
    // The handle is not initialised from a stream, so the values the parsing calls need are set by
    // hand.
    d->object_type = uint8_t(ot);
    d->sf_index = uint8_t(sf);
    d->channel_configuration = uint8_t(cc);
    writer a;
    // Object type 17 is error-resilient LC and 19 is error-resilient LTP. The fields add up to 21
    // bits, which align fills to 3 bytes.
    a.put(o.ltp ? 19 : 17, 5);
    a.put(sf, 4);
    a.put(cc, 4);
    a.put(0, 1);  // frameLengthFlag
    a.put(0, 1);  // dependsOnCoreCoder
    a.put(1, 1);  // extensionFlag
    a.put(0, 1);  // aacSectionDataResilienceFlag
    a.put(o.rvlc, 1);
    a.put(o.hcr, 1);
    a.put(0, 2);  // epConfig
    a.align();
    s.asc = a.b;
    for (const auto& u : units) {
        std::vector<std::unique_ptr<element>> elements;
        if (!parse_block(d, u, &elements)) {
            aacdlib_close(d);
            return s;
        }
        writer w;
        if (o.ltp) {
            // ffmpeg's LTP encoder sends no LTP data; give every long window LTP data
            // that predicts nothing (no band used), so the ER LTP syntax is exercised
            // while the decoded output must stay that of the original.
            for (auto& e : elements)
                for (int c = 0; c < (e->id == ID_CPE ? 2 : 1); ++c) {
                    aacdlib_ics& ics = e->ics[c];
                    // Short windows are skipped because write_ics_info has no place for LTP data
                    // in them.
                    if (ics.window_sequence == EIGHT_SHORT_SEQUENCE) continue;
                    ics.predictor_data_present = 1;
                    // Both records are filled, since the second channel of a common window takes
                    // its data from ltp2 of the first.
                    for (aacdlib_ltp_info* l : {&ics.ltp, &ics.ltp2}) {
                        if (l->data_present) continue;
                        l->data_present = 1;
                        // The number of finished units serves as the index of the current one, so
                        // lag and coefficient vary. Unit 2, channel 1 gets lag 1 + 74 + 11 = 86
                        // and coefficient 3.
                        l->lag = uint16_t(1 + (s.units.size() * 37 + c * 11) % 2048);
                        l->coef = uint8_t((s.units.size() + c) & 7);
                    }
                }
        }
        for (const auto& e : elements) {
            s.ltp_channels += e->ics[0].ltp.data_present + (e->id == ID_CPE ? (e->common_window ? e->ics[0].ltp2.data_present : e->ics[1].ltp.data_present) : 0);
            // The 3-bit element type is not written. In error-resilient blocks the channel
            // configuration determines the order of the elements, so the original order must be
            // kept.
            w.put(e->tag, 4);
            const aacdlib_ics& first = e->ics[0];
            if (first.window_sequence == EIGHT_SHORT_SEQUENCE) {
                // Counted for each element by its first channel, so a multichannel frame can add
                // more than one.
                ++s.short_frames;
                for (int g = 0; g < first.num_window_groups; ++g)
                    if (first.window_group_length[g] > 1) {
                        ++s.grouped_frames;
                        break;
                    }
            }
            if (e->id == ID_CPE) {
                w.put(e->common_window, 1);
                if (e->common_window) {
                    write_ics_info(w, first, o.ltp, true);
                    w.put(first.ms_mask_present, 2);
                    if (first.ms_mask_present == 1)
                        for (int g = 0; g < first.num_window_groups; ++g)
                            for (int b = 0; b < first.max_sfb; ++b) w.put(first.ms_used[g][b], 1);
                    if (o.ltp && first.predictor_data_present) {
                        w.put(first.ltp.data_present, 1);
                        if (first.ltp.data_present) write_ltp_data(w, first, first.ltp);
                    }
                }
                if (!write_channel(w, *e, 0, o, &s)) {
                    aacdlib_close(d);
                    return s;
                }
                // The second channel's LTP data of a common window follows the first channel.
                if (e->common_window && o.ltp && first.predictor_data_present) {
                    w.put(first.ltp2.data_present, 1);
                    if (first.ltp2.data_present) write_ltp_data(w, first, first.ltp2);
                }
                if (!write_channel(w, *e, 1, o, &s)) {
                    aacdlib_close(d);
                    return s;
                }
            } else if (!write_channel(w, *e, 0, o, &s)) {
                aacdlib_close(d);
                return s;
            }
        }
        // Each unit is padded to whole bytes, with no end element written. The push also advances
        // the index used for the LTP values above.
        w.align();
        s.units.push_back(w.b);
    }
    aacdlib_close(d);
    s.ok = true;
    return s;
}

}  // namespace decoder_test
