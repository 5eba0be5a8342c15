// Quantisation and coding control and the bit reservoir.
#include "qc_main.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "x86/section_coding_sse2.h"

namespace {

// Size of the END element identifier that closes a raw AAC frame.
constexpr int kEndBits = 3;
constexpr int kMaxChannelBits = 6044;
// AAC's decoder input buffer size for one channel, and so the upper bound for a frame.
constexpr int kBitsPerChannel = 6144;
constexpr int kLargestFillElement = 2167;   // 3 + 4 + 8 + 269 x 8
constexpr int kMaxPayloadBytes = 269;       // what one fill element carries
constexpr int kEightShort = 2;
// Highest global gain relative to the first coded band's scalefactor that the
// 8-bit global_gain field holds.
constexpr int kGlobalGainRoom = 255 - 104;

// Rebuilds the largest magnitude of each coded band and returns the overall one. Bands from
// max_band upwards stay 0. Without a group size the whole frame counts as one group.
int max_values_of(const aac_core_psy_output* psy, const int16_t* q, uint16_t* max_values) {
    int overall = 0;
    std::fill(max_values, max_values + aac_core_max_bands, uint16_t{0});
    const int bpg = psy->bands_per_group > 0 ? psy->bands_per_group : psy->band_count;
    if (bpg <= 0) return 0;
    for (int o = 0; o < psy->band_count; o += bpg)
        for (int b = 0; b < psy->max_band && b < bpg; ++b) {
            const int i = o + b;
            int m = 0;
#if defined(__SSE2__)
            m = aac_core_x86::largest_magnitude(q + psy->band_offsets[i],
                                                std::max(psy->band_offsets[i + 1] - psy->band_offsets[i], 0));
#else
            for (int k = psy->band_offsets[i]; k < psy->band_offsets[i + 1]; ++k) m = std::max(m, std::abs(int{q[k]}));
#endif
            max_values[i] = static_cast<uint16_t>(std::min(m, 65535));
            overall = std::max(overall, m);
        }
    return overall;
}

// max_values must match quant_spectrum when this is called, so max_values_of runs first. The
// section layout found while counting is stored in ch.
int count_channel_bits(const aac_core_qc_state* st, const aac_core_psy_output* psy, aac_core_qc_channel* ch) {
    return aac_core_dyn_bit_count(ch->quant_spectrum, ch->max_values, ch->scalefactors, psy->noise_flags,
                                  psy->intensity_flags, psy->intensity_phase, psy->window_sequence,
                                  psy->band_count, psy->max_band, psy->bands_per_group, psy->band_offsets,
                                  &ch->section_data, st->side_info_long, st->side_info_short);
}

// Lowest stream scalefactor among the coded bands that carry values: the
// global gain may rise until the field written for it reaches 255.
int gain_limit(const aac_core_psy_output* psy, const aac_core_qc_channel* ch) {
    // Starting at 60 keeps the limit at or below 60 + 151 = 211. With no coded band the limit is
    // 151.
    int lowest = 60;
    bool any = false;
    const int bpg = psy->bands_per_group > 0 ? psy->bands_per_group : psy->band_count;
    for (int o = 0; bpg > 0 && o < psy->band_count; o += bpg)
        for (int b = 0; b < psy->max_band && b < bpg; ++b) {
            const int i = o + b;
            // Noise and intensity bands do not use the quantiser's scalefactor, so they must not
            // hold the gain down.
            if (psy->noise_flags[i] || psy->intensity_flags[i]) continue;
            lowest = std::min(lowest, int{ch->scalefactors[i]});
            any = true;
        }
    return (any ? lowest : 0) + kGlobalGainRoom;
}

// Whatever the model handed over, quantisation works on finite values only: a
// non-finite line becomes 0 and a non-finite band is left uncoded.
void sanitise(aac_core_psy_output* p) {
    // The clamped count comes first because it bounds the loops below and keeps them inside the
    // fixed-size arrays.
    const int n = std::clamp(p->band_count, 0, aac_core_max_bands);
    p->band_count = n;
    p->max_band = std::clamp(p->max_band, 0, std::max(p->bands_per_group, 0));
    // Makes the offsets non-decreasing and keeps them within 1024 lines. Offsets 0, 40, 30 become
    // 0, 40, 40, which turns the second band into an empty one rather than one of negative width.
    for (int b = 0; b <= n; ++b)
        p->band_offsets[b] = std::clamp(p->band_offsets[b], b > 0 ? p->band_offsets[b - 1] : 0, 1024);
    for (int i = 0; i < 1024; ++i)
        if (!std::isfinite(p->spectrum[i])) p->spectrum[i] = 0.0f;
    for (int b = 0; b < n; ++b) {
        if (!std::isfinite(p->energies[b]) || !std::isfinite(p->thresholds[b]) || p->energies[b] < 0.0f) {
            p->energies[b] = 0.0f;
            p->thresholds[b] = 0.0f;
        }
        if (!std::isfinite(p->spread_energies[b])) p->spread_energies[b] = 0.0f;
        if (!std::isfinite(p->min_snr[b]) || p->min_snr[b] <= 0.0f) p->min_snr[b] = 1.0f;
    }
}

}  // namespace

// An AAC fill element has a 3-bit identifier and a 4-bit count, and from 15 bytes on one further
// count byte. So 14 bytes cost 119 bits, 15 cost 135, and the limit of 269 costs 2167. A size
// outside the range counts as no payload.
int aac_core_ancillary_bits(int bytes) {
    if (bytes <= 0 || bytes > kMaxPayloadBytes) return 0;
    return bytes >= 15 ? 8 * (bytes + 1) + 7 : 8 * bytes + 7;
}

// Element type 0 is a single channel and 1 a channel pair, as AAC numbers them. Other channel
// counts return 1 and leave info zeroed.
int aac_core_element_info_init(int channels, aac_core_element_info* info) {
    std::memset(info, 0, sizeof *info);
    if (channels == 1) {
        info->element_type = 0;
        info->channel_count = 1;
        return 0;
    }
    if (channels == 2) {
        info->element_type = 1;
        info->channel_count = 2;
        info->channel_index[1] = 1;
        return 0;
    }
    return 1;
}

int aac_core_element_bits_init(const aac_core_element_info* info, int bit_rate, int average_bits,
                               int end_bits, int rate_control, int max_reservoir_bits,
                               aac_core_element_bits* bits) {
    if (info->channel_count != 1 && info->channel_count != 2) return 1;
    bits->channel_bit_rate = info->channel_count == 1 ? bit_rate : bit_rate / 2;
    // The END bits are taken off here once, so budgets and reservoir accounting based on
    // average_bits leave them out.
    bits->average_bits = average_bits - end_bits;
    bits->max_bits = kBitsPerChannel * info->channel_count;
    bits->relative_bits = 1.0f;
    if (rate_control == 2) {
        // The threshold adjustment steers the level towards a fill of about
        // half the size, so the stream spends (or saves) the difference
        // between where the level starts and where it settles on top of the
        // rate. Several seconds of room, started at 70%, lifted a minute's
        // average by a fifth; started low, it saved 5-10% of the first 20 s.
        // A second's worth of room started half full keeps both within a
        // percent or two.
        const int second = std::max(bit_rate, 0);
        bits->reservoir_size = std::min(std::max(max_reservoir_bits, 0), second);
        // With a bit rate of 128000 and a maximum of 200000, the size becomes 128000; 70% would be
        // 89600, but half a second's worth limits the start to 64000.
        const int64_t start = static_cast<int64_t>(bits->reservoir_size) * 7 / 10;
        bits->reservoir_level = static_cast<int32_t>(std::min<int64_t>(start, second / 2));
    } else {
        // Here the reservoir is what the largest frame can hold beyond the average one, rounded
        // down to whole bytes, and it starts full.
        const int room = bits->max_bits - average_bits;
        bits->reservoir_size = bits->reservoir_level = room - room % 8;
    }
    return 0;
}

int aac_core_qc_init(aac_core_qc_state* st, const aac_core_qc_init_values& v, const aac_core_tuning* tuning) {
    st->frame_bits = v.average_bits;
    st->max_frame_bits = v.max_bits;
    st->end_bits = kEndBits;
    st->channels = v.element.channel_count;
    st->max_bit_factor = v.max_bit_factor;
    // Starting from a full sample_rate delays the first extra byte until the lost fractions add up
    // to one; see aac_core_frame_bits.
    st->rate_remainder = v.sample_rate;
    aac_core_element_bits_init(&v.element, v.bit_rate, v.average_bits, kEndBits, tuning->rate_control,
                               tuning->max_reservoir_bits, &st->element);
    // Needs channel_bit_rate, so it has to follow the element set-up above.
    aac_core_adj_thr_init(&st->adj_thr, v.mean_pe, st->element.channel_bit_rate, tuning);
    aac_core_side_info_tables(st->side_info_long, st->side_info_short);
    return 0;
}

// Links both channels to their buffers whatever the channel count. The output keeps pointers into
// buffers, which therefore must stay alive and in place as long as out is used.
void aac_core_qc_output_init(aac_core_qc_output* out, int channels, aac_core_qc_buffers* buffers) {
    std::memset(out, 0, sizeof *out);
    std::memset(buffers, 0, sizeof *buffers);
    for (int c = 0; c < 2; ++c) {
        out->channel[c].quant_spectrum = buffers->quant_spectrum[c];
        out->channel[c].max_values = buffers->max_values[c];
        out->channel[c].scalefactors = buffers->scalefactors[c];
    }
    (void)channels;
}

// Chooses this frame's size in whole bytes so that the average meets the bit rate. At 128000 bit/s
// and 44100 Hz a frame needs 371 bytes and 22900/44100 of another: the remainder goes from 44100
// to 21200, giving 2968 bits, then to -1700, which adds a byte and gives 2976. It keeps state, so
// it should run once per frame, before aac_core_qc_main.
int aac_core_frame_bits(aac_core_qc_state* st, int bit_rate, int sample_rate) {
    if (sample_rate <= 0) return 0;
    const int64_t n = static_cast<int64_t>(bit_rate) * 128;
    st->rate_remainder -= static_cast<int32_t>(n % sample_rate);
    int extra = 0;
    if (st->rate_remainder <= 0) {
        st->rate_remainder += sample_rate;
        extra = 1;
    }
    const int bits = static_cast<int>(8 * (n / sample_rate + extra));
    if (bits != st->frame_bits) {
        st->frame_bits = bits;
        st->element.average_bits = bits - st->end_bits;
    }
    return 0;
}


// Runs one frame from thresholds to counted bits: clean the input, fix the budget, adjust
// thresholds to it, estimate scalefactors, then raise the gain until each channel fits its share.
// aac_core_fill_bits and then aac_core_bit_reservoir_update must follow, since both read the
// totals left in out.
int aac_core_qc_main(aac_core_qc_state* st, aac_core_psy_out_block* psy, aac_core_qc_output* out,
                     aac_core_quantiser_work* work, const aac_core_qc_frame_input& in) {
    const int channels = st->channels;
    for (int c = 0; c < channels; ++c) sanitise(&psy->channel[c]);
    aac_core_element_bits& el = st->element;
    // The reservoir update does not limit the level, so a level that went below zero or above the
    // size is brought back here.
    el.reservoir_level = std::clamp(el.reservoir_level, 0, std::max(el.reservoir_size, 0));

    out->static_bits = aac_core_static_bits(&psy->channel[0], psy->ms.mask_mode, channels);
    const int cap = in.rate_control == 2 ? el.reservoir_size : el.max_bits;
    out->ancillary_bits = aac_core_ancillary_bits(in.payload_bytes);

    aac_core_form_factors ff;
    aac_core_form_factor(psy->channel, channels, &ff);

    const bool vbr = in.rate_control >= 3;
    if (vbr) {
        float pe = 0.0f;
        int demand;
        // In this mode the budget comes from outside and already stands for the whole demand; the
        // estimate in the other branch has the static bits added.
        if (in.pass_mode == 2) {
            demand = in.second_pass_budget;
        } else {
            demand = aac_core_bit_demand(&st->adj_thr, psy->channel, channels, &ff, in.rate_control,
                                         in.vbr_quality, in.demand_anchors, in.demand_pe, &pe) +
                     out->static_bits;
            if (in.record) in.record->bit_demand = pe;
        }
        demand += out->ancillary_bits;
        // Keeps the demand between 250 and 5836 bits for one channel, or 500 and 11673 for two,
        // which leaves some space below the largest frame.
        demand = std::clamp(demand, 250 * channels, static_cast<int>(kBitsPerChannel * channels * 0.95));
        if (in.record) in.record->bit_demand = static_cast<float>(demand);
        el.average_bits = demand;
        // Replaces the level with a fixed allowance for this frame. In mode 3 the ancillary and
        // static parts cancel in the spend formula further down, leaving the demand plus 200 - 7 =
        // 193 bits.
        el.reservoir_level = in.rate_control == 3 ? out->ancillary_bits + out->static_bits + 200 : 1000;
    }

    for (int c = 0; c < channels; ++c) {
        aac_core_psy_output& p = psy->channel[c];
        const int n = std::clamp(p.band_count, 0, aac_core_max_bands);
        // Taken before the adjustment steps get the records, so the model's own thresholds remain
        // available afterwards.
        std::memcpy(p.saved_thresholds, p.thresholds, sizeof(float) * n);
    }

    aac_core_adj_thr_budget budget;
    budget.available_bits = el.average_bits - out->static_bits - out->ancillary_bits;
    budget.reservoir_level = el.reservoir_level;
    budget.cap = cap;
    budget.max_bit_factor = st->max_bit_factor;
    budget.side_bits = out->static_bits + out->ancillary_bits;
    budget.vbr = vbr;
    // A nonzero result calls for new form factors before the main adjustment and the scalefactor
    // estimate use them.
    if (aac_core_pre_adjust_thresholds(&st->adj_thr, psy->channel, channels, &ff, budget))
        aac_core_form_factor(psy->channel, channels, &ff);
    float weights[2] = {0.0f, 0.0f};
    aac_core_adjust_thresholds(&st->adj_thr, psy->channel, channels, &psy->ms, &ff, budget, in.adj, weights,
                               &out->frame_pe);

    for (int c = 0; c < channels; ++c) {
        aac_core_psy_output* p = &psy->channel[c];
        // q writes through pointers into the output buffers, but the gain is a plain value and has
        // to be copied back after the call.
        aac_core_quant_channel q{out->channel[c].quant_spectrum, out->channel[c].max_values,
                                 out->channel[c].scalefactors, 0};
        const float tol = in.scf_tolerance[p->window_sequence == kEightShort ? 1 : 0];
        aac_core_estimate_channel(work, p, ff.form_factor[c], ff.relevant_lines[c], tol, in.limit_line, &q);
        out->channel[c].global_gain = q.global_gain;
    }

    // Spend what the frame and the reservoir allow, but never more than one
    // element may hold next to its side information, payload and END.
    int spend = el.average_bits - out->ancillary_bits + el.reservoir_level - out->static_bits - 7;
    // The 7 bits are held back for byte alignment. With 100 static bits, no payload and a 6144-bit
    // frame, 6034 remain.
    const int room = st->max_frame_bits - out->static_bits - out->ancillary_bits - st->end_bits - 7;
    spend = std::max(std::min(spend, room), 0);

    out->dynamic_bits = 0;
    for (int c = 0; c < channels; ++c) {
        const aac_core_psy_output* p = &psy->channel[c];
        aac_core_qc_channel* ch = &out->channel[c];
        // Rounding down keeps the channel's part from exceeding its weighted share of the
        // spendable bits.
        const int channel_budget = std::min(static_cast<int>(std::floor(weights[c] * spend)), kMaxChannelBits);
        // Worked out once, because the loop changes the global gain and leaves the scalefactors as
        // they are.
        const int limit = gain_limit(p, ch);
        int bits = 0;
        for (int attempt = 0;; ++attempt) {
            // The first pass uses the spectrum already quantised by the estimate. Later passes
            // quantise again with a gain one step higher, which makes values smaller and cheaper.
            if (attempt > 0) aac_core_quantize_spectrum(p, ch->scalefactors, ch->global_gain, ch->quant_spectrum);
            const int largest = max_values_of(p, ch->quant_spectrum, ch->max_values);
            // Bits are counted only when the largest value can be coded at all; otherwise the gain
            // rises without a count.
            bool fits = largest <= aac_core_max_quant;
            if (fits) {
                bits = count_channel_bits(st, p, ch);
                fits = bits < channel_budget;
            }
            // An all-zero spectrum costs the least this channel can cost; the
            // gain field cannot rise past 8 bits.
            if (fits || (largest == 0) || ch->global_gain >= limit) {
                if (largest > aac_core_max_quant || (!fits && largest != 0)) {
                    // The gain has reached its limit and the channel still does not fit, so it is
                    // sent silent. The maxima and the count are redone because section data and
                    // bits must describe the zeroed spectrum.
                    std::fill(ch->quant_spectrum, ch->quant_spectrum + 1024, int16_t{0});
                    max_values_of(p, ch->quant_spectrum, ch->max_values);
                    bits = count_channel_bits(st, p, ch);
                }
                break;
            }
            ++ch->global_gain;
        }
        out->dynamic_bits += bits;
        ch->grouping = static_cast<uint32_t>(p->grouping);
        ch->window_shape = p->window_shape;
    }
    st->adj_thr.dynamic_bits_last = out->dynamic_bits;

    out->fill_bits = 0;
    // Fills just what the reservoir cannot take. With average 2965, level 9000, 2500 bits used and
    // size 9320, the fill is 145 bits and the level ends exactly at 9320.
    if (in.rate_control == 1)
        out->fill_bits = std::max(0, el.average_bits + el.reservoir_level - out->dynamic_bits - out->ancillary_bits -
                                         out->static_bits - el.reservoir_size);
    return 0;
}

// Turns the wanted fill into whole fill elements plus byte alignment and returns -1 if the frame
// would exceed its maximum. fill_bits is changed to what is really spent, so this has to run
// before the reservoir update.
int aac_core_fill_bits(aac_core_qc_state* st, aac_core_qc_output* out) {
    aac_core_qc_frame_bits& fb = out->frame;
    fb.side_bits = out->static_bits + st->end_bits;
    fb.dynamic_bits_copy = out->dynamic_bits;
    fb.ancillary_bits_copy = out->ancillary_bits;
    const int used = fb.side_bits + out->ancillary_bits + out->dynamic_bits;
    // Fill elements round up by at most 7 bits and alignment adds at most 7.
    int f = std::clamp(out->fill_bits, 0, std::max(st->max_frame_bits - used - 14, 0));
    out->fill_bits = f;
    // Subtracting 1 keeps an exact multiple in its last element: 2167 bits give n = 0 and r =
    // 2167, while 2168 give n = 1 and r = 1.
    const int n = f > 0 ? (f - 1) / kLargestFillElement : 0;
    int r = f - kLargestFillElement * n;
    if (r > 0) {
        // An element costs 7 bits plus whole bytes, so sizes are rounded up to 7, 15, 23 and so
        // on: 1 becomes 7 and 10 becomes 15.
        r = std::max(r, 7);
        r = 7 + (r - 7 + 7) / 8 * 8;
    }
    fb.fill_element_bits = r + kLargestFillElement * n;
    // Bits up to the next byte boundary, 0 when already on one: a total of 2965 needs 3.
    fb.alignment_bits = 7 - ((used + fb.fill_element_bits - 1) % 8);
    // When rounding and alignment together overshoot by exactly one byte, that byte is taken out
    // of the element. The alignment stays right because the total changes by 8.
    if (fb.fill_element_bits + fb.alignment_bits - f == 8 && fb.fill_element_bits > 8) fb.fill_element_bits -= 8;
    const int d = fb.fill_element_bits + fb.alignment_bits - f;
    if (d < 0) return -1;
    // The overshoot is charged as fill. With no fill wanted, fill_bits then holds just the
    // alignment bits.
    if (d > 0) out->fill_bits = f + d;
    return used + fb.fill_element_bits + fb.alignment_bits <= st->max_frame_bits ? 0 : -1;
}

// Adds the unspent part of the average to the level, or draws on it when the frame cost more. END
// bits do not appear because average_bits already excludes them. With no positive average the
// level is set to the element's maximum.
void aac_core_bit_reservoir_update(aac_core_qc_state* st, const aac_core_qc_output* out) {
    aac_core_element_bits& el = st->element;
    if (el.average_bits > 0)
        el.reservoir_level += el.average_bits - out->fill_bits - out->ancillary_bits - out->dynamic_bits - out->static_bits;
    else
        el.reservoir_level = el.max_bits;
}
