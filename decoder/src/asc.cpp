// AudioSpecificConfig, GASpecificConfig, program_config_element and the rate tables.
#include <cstring>

#include "decoder_internal.h"

namespace {
// Only indices 0 to 11 have entries here, so the accessors that take an index check it before they
// read.
const uint32_t rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
// Cut points between neighbouring entries of rates, each close to their geometric mean: 46008 lies
// between 48000 and 44100.
const uint32_t rate_thresholds[11] = {92016, 75131, 55425, 46008, 37565, 27712, 23003, 18782, 13855, 11501, 9390};
const uint8_t pred_sfb_max[12] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34};
const uint8_t tns_long[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
const uint8_t tns_short[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};
const uint8_t tns_long_ssr[12] = {28, 28, 27, 26, 26, 26, 29, 29, 23, 23, 23, 19};
const uint8_t tns_short_ssr[12] = {7, 7, 7, 6, 6, 6, 7, 7, 8, 8, 8, 7};
}  // namespace

uint32_t aacdlib_index_to_rate(uint8_t index) { return index < 12 ? rates[index] : 0; }

// Maps a rate to a table index by walking down the cut points: 46000 is not above 46008 but is
// above 37565, which gives index 4 (44100). It cannot fail: 0 and everything else up to 9390 give
// 11.
uint8_t aacdlib_rate_to_index(uint32_t rate) {
    for (uint8_t i = 0; i < 11; ++i)
        if (rate > rate_thresholds[i]) return i;
    return 11;
}

uint8_t aacdlib_max_pred_sfb(uint8_t index) { return index < 12 ? pred_sfb_max[index] : 0; }

// Object type 3 has its own pair of limits and all other types share the second pair. An index
// without tables gives 0 bands.
uint8_t aacdlib_tns_max_bands(uint8_t index, uint8_t object_type, bool short_window) {
    if (index >= 12) return 0;
    if (object_type == 3) return short_window ? tns_short_ssr[index] : tns_long_ssr[index];
    return short_window ? tns_short[index] : tns_long[index];
}

// Zero means supported and -1 means not, so callers must compare with 0 rather than test the
// result as a boolean.
int8_t aacdlib_object_type_supported(uint8_t type) {
    return (type == 1 || type == 2 || type == 4 || type == 17 || type == 19) ? 0 : -1;
}

// p->channels is the running channel number and carries over between calls, so the groups must be
// read in stream order. An SCE of tag 0 followed by a CPE of tag 0 sets sce_channel[0] to 0 and
// cpe_channel[0] to 1, and counts three channels. When a tag repeats within a kind, the last
// element wins.
static void read_elements(aacdlib_bitreader* r, aacdlib_program_config* p, uint8_t count, uint8_t* is_cpe,
                          uint8_t* tags, uint8_t* group_channels) {
    for (uint8_t i = 0; i < count; ++i) {
        is_cpe[i] = uint8_t(aacdlib_bits_get1(r));
        tags[i] = uint8_t(aacdlib_bits_get(r, 4));
        // Channel numbers beyond 255 cannot be stored; such elements fail the 64-channel limit anyway.
        if (is_cpe[i]) {
            p->cpe_channel[tags[i]] = p->channels;
            p->channels = uint8_t(p->channels + 2 > 255 ? 255 : p->channels + 2);
            *group_channels = uint8_t(*group_channels + 2 > 255 ? 255 : *group_channels + 2);
        } else {
            p->sce_channel[tags[i]] = p->channels;
            p->channels = uint8_t(p->channels + 1 > 255 ? 255 : p->channels + 1);
            *group_channels = uint8_t(*group_channels + 1 > 255 ? 255 : *group_channels + 1);
        }
    }
}

// Returns 0, or 22 when the element declares more than 64 channels; p is filled in both cases. The
// fields must be read strictly in this order, because the counts decide how many bits the lists
// after them take.
uint8_t aacdlib_program_config_element(aacdlib_program_config* p, aacdlib_bitreader* r) {
    std::memset(p, 0, sizeof *p);
    p->element_instance_tag = uint8_t(aacdlib_bits_get(r, 4));
    p->object_type = uint8_t(aacdlib_bits_get(r, 2));
    p->sf_index = uint8_t(aacdlib_bits_get(r, 4));
    p->num_front_channel_elements = uint8_t(aacdlib_bits_get(r, 4));
    p->num_side_channel_elements = uint8_t(aacdlib_bits_get(r, 4));
    p->num_back_channel_elements = uint8_t(aacdlib_bits_get(r, 4));
    p->num_lfe_channel_elements = uint8_t(aacdlib_bits_get(r, 2));
    p->num_assoc_data_elements = uint8_t(aacdlib_bits_get(r, 3));
    p->num_valid_cc_elements = uint8_t(aacdlib_bits_get(r, 4));
    if ((p->mono_mixdown_present = uint8_t(aacdlib_bits_get1(r))))
        p->mono_mixdown_element_number = uint8_t(aacdlib_bits_get(r, 4));
    if ((p->stereo_mixdown_present = uint8_t(aacdlib_bits_get1(r))))
        p->stereo_mixdown_element_number = uint8_t(aacdlib_bits_get(r, 4));
    if ((p->matrix_mixdown_idx_present = uint8_t(aacdlib_bits_get1(r)))) {
        p->matrix_mixdown_idx = uint8_t(aacdlib_bits_get(r, 2));
        p->pseudo_surround_enable = uint8_t(aacdlib_bits_get1(r));
    }
    read_elements(r, p, p->num_front_channel_elements, p->front_element_is_cpe, p->front_element_tag_select,
                  &p->num_front_channels);
    read_elements(r, p, p->num_side_channel_elements, p->side_element_is_cpe, p->side_element_tag_select,
                  &p->num_side_channels);
    read_elements(r, p, p->num_back_channel_elements, p->back_element_is_cpe, p->back_element_tag_select,
                  &p->num_back_channels);
    // LFE elements share sce_channel with the single channel elements. The count needs no cap
    // here: three groups of 15 pairs give 90 channels, and the 2-bit LFE count adds at most 3.
    for (uint8_t i = 0; i < p->num_lfe_channel_elements; ++i) {
        const uint8_t t = uint8_t(aacdlib_bits_get(r, 4));
        p->lfe_element_tag_select[i] = t;
        p->sce_channel[t] = p->channels;
        ++p->channels;
        ++p->num_lfe_channels;
    }
    for (uint8_t i = 0; i < p->num_assoc_data_elements; ++i)
        p->assoc_data_element_tag_select[i] = uint8_t(aacdlib_bits_get(r, 4));
    for (uint8_t i = 0; i < p->num_valid_cc_elements; ++i) {
        p->cc_element_is_ind_sw[i] = uint8_t(aacdlib_bits_get1(r));
        p->valid_cc_element_tag_select[i] = uint8_t(aacdlib_bits_get(r, 4));
    }
    aacdlib_bits_byte_align(r);
    p->comment_field_bytes = uint8_t(aacdlib_bits_get(r, 8));
    for (uint8_t i = 0; i < p->comment_field_bytes; ++i) p->comment_field_data[i] = uint8_t(aacdlib_bits_get(r, 8));
    // The length is at most 255, so the terminator lands at index 255 at the latest.
    p->comment_field_data[p->comment_field_bytes] = 0;
    return p->channels >= 65 ? 22 : 0;
}

static int8_t ga_specific_config(aacdlib_bitreader* r, aacdlib_audio_specific_config* c, aacdlib_program_config* pce) {
    c->frame_length_flag = uint8_t(aacdlib_bits_get1(r));
    c->depends_on_core_coder = uint8_t(aacdlib_bits_get1(r));
    if (c->depends_on_core_coder) c->core_coder_delay = uint16_t(aacdlib_bits_get(r, 14));
    c->extension_flag = uint8_t(aacdlib_bits_get1(r));
    if (c->channels_configuration == 0) {
        // Parsed into a local copy, so that the bits are consumed even when the caller passes no
        // pce, and a rejected element leaves the caller's copy untouched.
        aacdlib_program_config local;
        if (aacdlib_program_config_element(&local, r) != 0) return -3;
        if (pce) *pce = local;
    }
    if (c->extension_flag && c->object_type > 16) {
        c->section_resilience = uint8_t(aacdlib_bits_get1(r));
        c->scalefactor_resilience = uint8_t(aacdlib_bits_get1(r));
        c->spectral_resilience = uint8_t(aacdlib_bits_get1(r));
    }
    return 0;
}

// Replaces the core rate in the record with the extension's rate. An equal index means that SBR
// does not double the rate, so the comparison must come before sf_index is overwritten. Index 15
// is an escape: the rate itself follows in 24 bits.
static void read_sbr_extension_rate(aacdlib_bitreader* r, aacdlib_audio_specific_config* c) {
    const uint8_t ext = uint8_t(aacdlib_bits_get(r, 4));
    if (ext == c->sf_index) c->downsampled_sbr = 1;
    c->sf_index = ext;
    c->sample_rate = ext == 15 ? aacdlib_bits_get(r, 24) : aacdlib_index_to_rate(ext);
}

int8_t aacdlib_parse_asc_with_pce(const uint8_t* bytes, uint32_t count, aacdlib_audio_specific_config* c,
                                  aacdlib_program_config* pce, uint8_t* core_type) {
    if (!bytes) return -7;
    if (!c) return -8;
    std::memset(c, 0, sizeof *c);
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, bytes, count);
    c->object_type = uint8_t(aacdlib_bits_get(&r, 5));
    c->sf_index = uint8_t(aacdlib_bits_get(&r, 4));
    c->channels_configuration = uint8_t(aacdlib_bits_get(&r, 4));
    c->sample_rate = aacdlib_index_to_rate(c->sf_index);
    const uint8_t first_type = c->object_type;
    // Type 5 is let through because it signals SBR explicitly: the extension rate and the real
    // core type follow and replace it below.
    if (aacdlib_object_type_supported(c->object_type) != 0 && c->object_type != 5) return -1;
    if (c->sample_rate == 0) return -2;
    if (c->channels_configuration > 7) return -3;
    if (c->channels_configuration == 1) c->channels_configuration = 2;
    if (first_type == 5) {
        c->sbr_present = 1;
        read_sbr_extension_rate(&r, c);
        c->object_type = uint8_t(aacdlib_bits_get(&r, 5));
    } else {
        // -1 stands for "not signalled". The sync extension may still turn it into 0 or 1; if it
        // stays -1, the rate decides at the end.
        c->sbr_present = -1;
    }
    int8_t result = 0;
    const uint8_t core = c->object_type;
    if (core_type) *core_type = core;
    if ((core >= 1 && core <= 4) || core == 6 || core == 7) {
        result = ga_specific_config(&r, c, pce);
    } else if (core >= 17) {
        result = ga_specific_config(&r, c, pce);
        c->ep_config = uint8_t(aacdlib_bits_get(&r, 2));
        if (c->ep_config != 0) result = -5;
    } else {
        result = -4;
    }
    // The sync word and the type take 11 + 5 = 16 bits. The subtraction is signed and 64 bits
    // wide, so a reader that has passed the end gives a negative remainder, not a huge one.
    if (first_type != 5 && int64_t(count) * 8 - int64_t(aacdlib_bits_processed(&r)) >= 16) {
        if (aacdlib_bits_get(&r, 11) == 0x2B7) {
            // The record reports the extension type 5; the decoder decodes with core_type.
            const uint8_t ext_type = uint8_t(aacdlib_bits_get(&r, 5));
            c->object_type = ext_type;
            if (ext_type == 5) {
                c->sbr_present = int8_t(aacdlib_bits_get1(&r));
                if (c->sbr_present == 1) read_sbr_extension_rate(&r, c);
            }
            if (ext_type != 5) c->object_type = core;
        }
    }
    // Without a signal, 22050 is reported as 44100 with upsampling forced, while 48000 stays and
    // is marked downsampled. sf_index keeps the core index in both cases.
    if (c->sbr_present == -1) {
        if (c->sample_rate > 24000)
            c->downsampled_sbr = 1;
        else {
            c->sample_rate *= 2;
            c->force_upsampling = 1;
        }
    }
    aacdlib_bits_free(&r);
    return result;
}

extern "C" int8_t aacdlib_parse_asc(const uint8_t* bytes, uint32_t count, aacdlib_audio_specific_config* c) {
    return aacdlib_parse_asc_with_pce(bytes, count, c, nullptr, nullptr);
}
