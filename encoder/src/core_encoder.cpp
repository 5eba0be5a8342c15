// Encoder core control: open, the order of work inside one frame, close.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "core_instance.h"
#include "vmath/vmath.h"

namespace {

constexpr int kSampleRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int kBitsPerChannel = 6144;
constexpr int kTnsLongAndShort = 3;
constexpr int kEightShort = 2;
constexpr int kProfileSbr = 3, kProfileSbrPs = 4;

bool valid_config(const aac_core_config& c) {
    if (c.input_channels < 1 || c.input_channels > 2 || c.output_channels < 1 || c.output_channels > 2 ||
        c.input_channels < c.output_channels)
        return false;
    // A bit rate of 0 skips the range check and also passes the frame limit below. The division is
    // an integer one, so 16001 for two channels counts as 8000 each.
    if (c.bit_rate != 0) {
        const int per_channel = c.bit_rate / c.output_channels;
        if (per_channel < 8000 || per_channel > 160000) return false;
    }
    if (std::find(std::begin(kSampleRates), std::end(kSampleRates), c.sample_rate) == std::end(kSampleRates))
        return false;
    // 5400 bits per channel and 1024-sample frame.
    return static_cast<double>(c.bit_rate) <= c.output_channels * static_cast<double>(c.sample_rate) * 5.2734375;
}

// Turns the tuning record into per-frame values. It divides by the sample rate and channel count,
// so the configuration must have passed valid_config.
void take_qc_tuning(const aac_core_tuning& t, const aac_core_config& c, aac_core_qc_tuning* q) {
    const int ch = c.output_channels;
    q->rate_control = t.rate_control;
    q->vbr_quality = t.vbr_quality;
    q->max_reservoir_bits = t.max_reservoir_bits;
    q->reservoir_growth = t.reservoir_growth;
    q->reservoir_growth_factor = t.reservoir_growth_factor;
    // Converts bits per second to bits per channel and frame: 128000 bit/s in stereo at 48000 Hz
    // gives 128000 * 1024 / 48000 / 2, cut to 1365.
    const double per_frame = 1024.0 / c.sample_rate / ch;
    q->demand_anchors[0] = static_cast<int32_t>(t.min_bit_rate * per_frame);
    q->demand_anchors[1] = static_cast<int32_t>(c.bit_rate * per_frame);
    q->demand_anchors[2] = static_cast<int32_t>(t.max_bit_rate * per_frame);
    q->demand_pe[0] = t.demand_pe_low;
    q->demand_pe[1] = t.demand_pe_mid;
    q->demand_pe[2] = t.demand_pe_high;
    q->scf_tolerance[0] = t.long_scf_tolerance;
    q->scf_tolerance[1] = t.short_scf_tolerance;
    q->limit_line = static_cast<int32_t>(static_cast<int64_t>(t.scf_limit_hz) * 2048 / c.sample_rate);
    // Decibels to a power ratio: 1 dB gives 10^-0.1, about 0.794.
    q->adj.min_snr_limit = vmath::pow(10.0f, -t.min_snr_limit_db / 10.0f);
    q->adj.exponent[0] = t.long_reduction_exponent;
    q->adj.exponent[1] = t.short_reduction_exponent;
    // An exponent of 0 gets an inverse of 1 to avoid dividing by zero.
    for (int k = 0; k < 2; ++k) q->adj.inverse_exponent[k] = q->adj.exponent[k] != 0.0f ? 1.0f / q->adj.exponent[k] : 1.0f;
}

int open_core(aac_core_instance* inst, const aac_core_config& cfg, aac_core_tuning* tuning, const void* stats,
              size_t stats_bytes, int group_ms) {
    inst->pass_mode = cfg.pass_mode;
    if (cfg.pass_mode == 1) {
        if (aac_core_first_pass_list_create(&inst->first_pass, cfg.sample_rate, cfg.output_channels, 1024) != 0)
            return 1;
    } else if (cfg.pass_mode == 2) {
        // The caller's block is read once; the plan works on our own copy.
        if (!aac_core_first_pass_list_unflatten(stats, stats_bytes, &inst->second_pass)) return 1;
        inst->frame_counter = 0;
        aac_core_plan_second_pass(cfg.bit_rate, group_ms, 32, cfg.sample_rate, cfg.output_channels, 1024,
                                  &inst->second_pass);
        // In quality mode a budget only sets the PE a frame aims at. The low-
        // rate core under SBR codes more bits than that PE stands for (a
        // tenth more on noise, up to half as much again on tones), a gap the
        // PE correction leaves alone while it stays within about 10%, so its
        // second pass ran that far over the rate; an account of the rate
        // makes later frames pay back what earlier ones overspent. Plain LC
        // keeps to its plan without one.
        inst->second_pass_pays_back = cfg.profile == kProfileSbr || cfg.profile == kProfileSbrPs;
        aac_core_second_pass_account_init(inst->second_pass, cfg.bit_rate, cfg.sample_rate, 1024,
                                          &inst->second_pass_account);
    }
    if (cfg.profile == kProfileSbr || cfg.profile == kProfileSbrPs) tuning->min_snr_limit_db = 1.0f;
    if (!valid_config(cfg)) return 1;
    inst->config = cfg;
    if (aac_core_element_info_init(cfg.output_channels, &inst->element) != 0) return 1;
    const int ch = cfg.output_channels;

    // Rate control reads the record as the caller left it; the psychoacoustic
    // set-up rewrites some of its fields for its own use.
    take_qc_tuning(*tuning, cfg, &inst->qc_tuning);
    if (aac_core_psy_new(&inst->psy, ch, inst->psy_buffers) != 0) return 1;
    inst->psy_created = true;
    aac_core_psy_output_clear(&inst->psy_out);
    if (aac_core_psy_init(&inst->psy, cfg.profile, cfg.sample_rate, cfg.bit_rate, ch, kTnsLongAndShort,
                          cfg.bandwidth, tuning) != 0)
        return 1;

    aac_core_qc_output_init(&inst->qc_out, ch, &inst->qc_buffers);
    std::memset(&inst->qc, 0, sizeof inst->qc);
    aac_core_qc_init_values v{};
    v.element = inst->element;
    v.average_bits = static_cast<int32_t>(static_cast<int64_t>(cfg.bit_rate) * 1024 / cfg.sample_rate);
    v.max_bits = kBitsPerChannel * ch;
    v.reservoir_bits = kBitsPerChannel * ch;
    v.mean_pe = static_cast<float>(v.average_bits) * 1.18f;
    v.max_bit_factor = static_cast<float>(5400 * ch) / static_cast<float>(v.average_bits > 0 ? v.average_bits : 1);
    v.bit_rate = cfg.bit_rate;
    v.sample_rate = cfg.sample_rate;
    aac_core_qc_init(&inst->qc, v, tuning);

    if (ch == 2 && tuning->stereo_preproc) {
        const aac_core_psy_config& lc = inst->psy.long_config;
        const float ratio = lc.band_count > 0 ? static_cast<float>(lc.coded_band_count) / lc.band_count : 1.0f;
        aac_core_stereo_preproc_init(&inst->stereo, ch, cfg.bit_rate, cfg.sample_rate, ratio, tuning);
        inst->stereo_on = true;
    }
    return 0;
}

}  // namespace

aac_core_config* aac_core_config_init(aac_core_config* cfg) {
    // The zeros left in the sample rate and channel counts are rejected by valid_config, so the
    // caller has to fill them in before opening.
    std::memset(cfg, 0, sizeof *cfg);
    cfg->bit_rate = 48000;
    return cfg;
}

int aac_core_open(aac_core_instance** handle, aac_core_config cfg, aac_core_tuning* tuning, const void* stats,
                  size_t stats_bytes, int group_ms) {
    if (!handle) return 1;
    *handle = nullptr;
    // The parentheses zero the plain members, so psy_created is false and the pointers are null if
    // opening stops early.
    auto* inst = new (std::nothrow) aac_core_instance();
    if (!inst) return 1;
    aac_core_tuning local{};
    // Without a record from the caller, one is chosen from profile, rates and input channel count.
    // It is local, so the changes made during set-up stay inside this call.
    if (!tuning) {
        aac_core_select_tuning(cfg.profile, cfg.sample_rate, cfg.bit_rate, cfg.input_channels, &local);
        tuning = &local;
    }
    // On failure the handle stays null and the partly opened instance is released here.
    if (open_core(inst, cfg, tuning, stats, stats_bytes, group_ms) != 0) {
        aac_core_close(inst);
        return 1;
    }
    *handle = inst;
    return 0;
}

int aac_core_encode_frame(aac_core_instance* core, const float* input, int stride, const uint8_t* payload,
                          const int* payload_bytes, uint8_t* out, int* out_bytes) {
    if (!core || !input || !out) {
        if (out_bytes) *out_bytes = 0;
        return 0;
    }
    aac_core_instance& in = *core;
    const int ch = in.element.channel_count;
    aac_core_bitbuf_init(&in.bit_buffer, out, aac_core_max_frame_bytes);
    in.bit_buffer_handle = &in.bit_buffer;

    aac_core_first_pass_record* record = &in.scratch_record;
    std::memset(record, 0, sizeof *record);
    if (in.pass_mode == 1 && in.first_pass && aac_core_first_pass_list_append(in.first_pass) == 0)
        record = &in.first_pass->records.back();

    int32_t offsets[2] = {0, ch == 2 ? 1 : 0};
    const float* samples = input;
    int samples_stride = stride;
    if (ch == 2 && in.stereo_on) {
        constexpr int n = aac_core_frame_length + aac_core_input_lookahead;
        for (int i = 0; i < n; ++i) {
            in.mixed[2 * i] = input[i * stride];
            in.mixed[2 * i + 1] = input[i * stride + 1];
        }
        aac_core_stereo_preproc_apply(&in.stereo, 2, offsets, in.mixed, aac_core_frame_length);
        samples = in.mixed;
        samples_stride = 2;
    }
    aac_core_psy_main(&in.psy, in.config.sample_rate, samples_stride, ch, offsets, samples, &in.psy_out, in.scratch);

    aac_core_frame_bits(&in.qc, in.config.bit_rate, in.config.sample_rate);
    int budget = 0;
    const aac_core_first_pass_record* planned = nullptr;
    if (in.pass_mode == 2 && in.frame_counter >= 0 &&
        in.frame_counter < static_cast<int64_t>(in.second_pass.size())) {
        planned = &in.second_pass[static_cast<size_t>(in.frame_counter)];
        budget = planned->budget;
        if (in.second_pass_pays_back) budget = aac_core_second_pass_frame_budget(in.second_pass_account, budget);
    }

    const aac_core_qc_tuning& t = in.qc_tuning;
    aac_core_qc_frame_input fi{};
    fi.payload_bytes = payload && payload_bytes ? *payload_bytes : 0;
    fi.scf_tolerance[0] = t.scf_tolerance[0];
    fi.scf_tolerance[1] = t.scf_tolerance[1];
    std::copy(t.demand_anchors, t.demand_anchors + 3, fi.demand_anchors);
    std::copy(t.demand_pe, t.demand_pe + 3, fi.demand_pe);
    fi.rate_control = t.rate_control;
    fi.vbr_quality = t.vbr_quality;
    fi.limit_line = t.limit_line;
    fi.adj = t.adj;
    fi.record = record;
    fi.pass_mode = in.pass_mode;
    fi.second_pass_budget = budget;
    aac_core_qc_main(&in.qc, &in.psy_out, &in.qc_out, &in.quantiser, fi);

    if (ch == 2 && in.stereo_on)
        aac_core_stereo_preproc_update(in.psy_out.channel, in.qc_out.frame_pe, &in.stereo, in.psy_out.ms.stereo_weight);
    aac_core_fill_bits(&in.qc, &in.qc_out);

    int32_t after_element = 0;
    const uint8_t* carried = in.qc_out.ancillary_bits > 0 ? payload : nullptr;
    aac_core_write_raw_data_block(&in.bit_buffer, in.element.element_type, 0, ch, 0, 1, in.qc_out.channel,
                                  &in.qc_out.frame, &in.psy_out, &after_element, carried);
    aac_core_bit_reservoir_update(&in.qc, &in.qc_out);

    // The caps of quantisation and coding keep a block within the array; a
    // count beyond it would mean the ring wrapped, and is never reported.
    const int bits = std::clamp(aac_core_bitbuf_bit_count(&in.bit_buffer), 0, aac_core_max_frame_bytes * 8);
    in.total_bits += bits;
    ++in.frames;
    if (planned && in.second_pass_pays_back) aac_core_second_pass_account_add(&in.second_pass_account, *planned, bits);

    aac_core_element_bits& el = in.qc.element;
    // The level grows by half of what the room grows by: the threshold
    // adjustment keeps the reservoir about half full, so a room that grew
    // alone would be filled from the frames (a steady 1-3% below the rate on
    // long streams), and a level that grew with it would hand out bits no
    // frame earned. The streaming mode keeps a constant rate, so its
    // reservoir stays as opened.
    if (t.reservoir_growth == 1 && t.rate_control != 1) {
        const double x = in.total_bits * t.reservoir_growth_factor;
        if (el.reservoir_size < x) {
            const int grown = static_cast<int>(std::min(x, 2.0e9));
            el.reservoir_level += (grown - el.reservoir_size) / 2;
            el.reservoir_size = grown;
        }
    }
    if (t.rate_control == 2 && el.reservoir_level > el.reservoir_size + 1) el.reservoir_size = el.reservoir_level + 1;

    if (out_bytes) *out_bytes = bits / 8;

    if (in.pass_mode == 1) {
        const aac_core_qc_output& q = in.qc_out;
        record->pe_correction = in.qc.adj_thr.pe_correction;
        record->side_bits = q.static_bits + in.qc.end_bits + q.ancillary_bits;
        record->bits_used = record->side_bits + q.dynamic_bits;
        int shorts = 0;
        for (int c = 0; c < ch; ++c) shorts += in.psy_out.channel[c].window_sequence == kEightShort;
        record->block_kind = shorts >= ch - shorts ? kEightShort : 0;
    }
    ++in.frame_counter;
    return 0;
}

int aac_core_get_first_pass_stats(aac_core_instance* core, const void** stats, int* bytes) {
    if (!core) return 0;
    // Outside the first pass both results are cleared. A null instance leaves them untouched, and
    // either result pointer may be null.
    if (core->pass_mode != 1 || !core->first_pass) {
        if (stats) *stats = nullptr;
        if (bytes) *bytes = 0;
        return 0;
    }
    const uint8_t* block = aac_core_first_pass_list_flatten(core->first_pass);
    if (stats) *stats = block;
    if (bytes) *bytes = block ? aac_core_first_pass_list_size(core->first_pass) : 0;
    return 0;
}

void* aac_core_get_work_buffers(aac_core_instance* core) {
    // The buffers are part of the instance, so the pointer is valid only until aac_core_close.
    return core ? static_cast<void*>(core->psy_buffers) : nullptr;
}

void aac_core_close(aac_core_instance* core) {
    if (!core) return;
    // Also called on a partly opened instance. psy_created implies that the configuration was
    // checked and stored, so the channel count matches the one used to create it.
    if (core->psy_created) aac_core_psy_delete(&core->psy, core->config.output_channels > 0 ? core->config.output_channels : 2);
    aac_core_bitbuf_release(&core->bit_buffer_handle);
    // Only the first pass owns this list; the second-pass plan is a vector and goes with the
    // delete.
    if (core->pass_mode == 1) aac_core_first_pass_list_free(&core->first_pass);
    delete core;
}
