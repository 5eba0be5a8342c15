// Decoder handle, configuration, initialisation and the frame driver.
#include <cstdlib>
#include <cstring>
#include <new>

#include "decoder_internal.h"
#include "sbr/sbr_decoder.h"

// Creates a decoder with default settings that still needs aacdlib_init or aacdlib_init_from_asc
// before it can decode. The zeroed memory matters: null pointers in the per-channel and
// per-element arrays mean "not allocated yet", and aacdlib_close relies on that.
extern "C" aacdlib_decoder* aacdlib_open(void) {
    aacdlib_decoder_impl* d = static_cast<aacdlib_decoder_impl*>(std::calloc(1, sizeof(aacdlib_decoder_impl)));
    if (!d) return nullptr;
    d->config.default_object_type = 1;
    d->config.default_sample_rate = 44100;
    d->config.output_format = 1;
    d->frame_length = 1024;
    d->noise_state[0] = 1;
    d->noise_state[1] = 1;
    d->drc = aacdlib_drc_create(1.0f, 1.0f);
    if (!d->drc) {
        std::free(d);
        return nullptr;
    }
    return d;
}

// Hands out the live settings, not a copy, so a caller can change them without the checks of
// aacdlib_set_configuration.
extern "C" aacdlib_configuration* aacdlib_get_configuration(aacdlib_decoder* d) { return d ? &d->config : nullptr; }

// Returns 1 on success and 0 on failure. Fields are checked and stored one after another, so a
// rejected value leaves the fields before it already changed: an output_format of 6 still sets the
// object type and the rate.
extern "C" uint8_t aacdlib_set_configuration(aacdlib_decoder* d, const aacdlib_configuration* c) {
    if (!d || !c || aacdlib_object_type_supported(c->default_object_type) != 0) return 0;
    d->config.default_object_type = c->default_object_type;
    if (c->default_sample_rate == 0) return 0;
    d->config.default_sample_rate = c->default_sample_rate;
    if (c->output_format == 0 || c->output_format > 5) return 0;
    d->config.output_format = c->output_format;
    if (c->down_matrix >= 2) return 0;
    d->config.down_matrix = c->down_matrix;
    return 1;
}

// Initialises from the start of a stream and returns the number of header bytes to skip, or -1.
// Only an ADIF header is skipped. For ADTS the result is 0, because aacdlib_decode_frame parses
// the header of each frame again. With null bytes the configured defaults describe the stream.
extern "C" int32_t aacdlib_init(aacdlib_decoder* d, const uint8_t* bytes, uint32_t count, uint32_t* rate_out,
                                uint8_t* channels_out) {
    if (!d || !rate_out || !channels_out) return -1;
    // The filterbank pointer doubles as the mark of an initialised decoder; aacdlib_decode_frame
    // tests it too.
    if (d->filterbank) return -1;  // a decoder is initialised once
    d->sf_index = aacdlib_rate_to_index(d->config.default_sample_rate);
    d->object_type = d->config.default_object_type;
    uint32_t rate = aacdlib_index_to_rate(d->sf_index);
    uint8_t channels = 1;
    int32_t header_length = 0;
    if (bytes) {
        aacdlib_bitreader r;
        aacdlib_bits_init(&r, bytes, count);
        if (count >= 4 && std::memcmp(bytes, "ADIF", 4) == 0) {
            auto* adif = static_cast<aacdlib_adif_header*>(std::calloc(1, sizeof(aacdlib_adif_header)));
            if (!adif) return -1;
            d->adif_present = 1;
            aacdlib_adif_header_read(adif, &r);
            aacdlib_bits_byte_align(&r);
            const aacdlib_program_config& p = adif->pce[0];
            d->sf_index = p.sf_index;
            // The header counts profiles from 0 and object types count from 1, so a stored 1
            // becomes object type 2. The ADTS branch does the same.
            d->object_type = uint8_t(p.object_type + 1);
            rate = aacdlib_index_to_rate(d->sf_index);
            channels = p.channels;
            // A PCE of more than 64 channels cannot be mapped; it is not kept.
            if (p.channels <= 64) {
                d->pce = p;
                d->pce_present = 1;
            }
            header_length = int32_t((aacdlib_bits_processed(&r) + 7) / 8);
            std::free(adif);
        } else if (aacdlib_bits_show(&r, 12) == 0xFFF) {
            d->adts_present = 1;
            aacdlib_adts_header h{};
            h.old_format = d->config.old_adts_format;
            aacdlib_adts_frame(&h, &r);
            d->sf_index = h.sf_index;
            d->object_type = uint8_t(h.profile + 1);
            rate = aacdlib_index_to_rate(d->sf_index);
            channels = h.channel_configuration <= 6 ? h.channel_configuration : 2;
        }
        // A non-null pointer with a count of 0 fails here as well, since aacdlib_bits_init sets
        // overrun for empty input.
        const bool overrun = r.overrun;
        aacdlib_bits_free(&r);
        if (overrun) return -1;
    }
    // Indices 12..15 have no rate, band or prediction tables.
    if (d->sf_index >= 12 || rate == 0) return -1;
    // Stored before mono is turned into 2: the decoder must know that the stream has one channel,
    // while the caller is told two because decoding widens mono to two output channels.
    d->channel_configuration = channels;
    if (channels == 1) channels = 2;
    // Only the rate reported to the caller is doubled, for example 22050 to 44100; d->sf_index
    // keeps the core index that selects the tables.
    if (!d->config.no_upsampling) {
        if (rate <= 24000) {
            rate *= 2;
            d->force_upsampling = 1;
        } else {
            d->downsampled_sbr = 1;
        }
    }
    d->filterbank = aacdlib_filterbank_create(d->frame_length);
    if (!d->filterbank) return -1;
    *rate_out = rate;
    *channels_out = channels;
    if (aacdlib_object_type_supported(d->object_type) != 0) return -1;
    return header_length;
}

// Initialises from an AudioSpecificConfig and returns 0 or a negative code. The rate and channel
// outputs are written before the parse result is checked, so they are meaningful only when 0 is
// returned. At least two bytes are required because bytes[1] is read directly further down.
extern "C" int8_t aacdlib_init_from_asc(aacdlib_decoder* d, const uint8_t* bytes, uint32_t count, uint32_t* rate_out,
                                        uint8_t* channels_out) {
    if (!d || !bytes || !rate_out || !channels_out || count <= 1) return -1;
    if (d->filterbank) return -1;
    d->adts_present = d->adif_present = 0;
    aacdlib_audio_specific_config asc;
    aacdlib_program_config pce{};
    uint8_t core_type = 0;
    const int8_t result = aacdlib_parse_asc_with_pce(bytes, count, &asc, &pce, &core_type);
    *rate_out = asc.sample_rate;
    uint8_t channels = asc.channels_configuration;
    if (channels == 0) {
        d->pce = pce;
        channels = pce.channels;
        d->pce_present = 1;
    }
    if (channels == 1) channels = 2;
    *channels_out = channels;
    d->sf_index = asc.sf_index;
    // The sync extension reports 5 in the record; decoding runs with the core type.
    d->object_type = core_type ? core_type : asc.object_type;
    d->section_resilience = asc.section_resilience;
    d->scalefactor_resilience = asc.scalefactor_resilience;
    d->spectral_resilience = asc.spectral_resilience;
    d->sbr_present = asc.sbr_present;
    d->downsampled_sbr = asc.downsampled_sbr;
    d->force_upsampling = d->config.no_upsampling ? 0 : asc.force_upsampling;
    // With doubled output asc.sample_rate is the output rate, so the core index comes from half of
    // it: 44100 gives 22050 and index 7. When the rate is not doubled, the index from the record
    // already fits the core.
    if ((d->sbr_present == 1 && d->downsampled_sbr == 0) || d->force_upsampling == 1)
        d->sf_index = aacdlib_rate_to_index(asc.sample_rate / 2);
    if (result != 0) return result;
    if (d->sf_index >= 12) return -2;
    if (aacdlib_object_type_supported(d->object_type) != 0) return -4;
    d->channel_configuration = asc.channels_configuration;
    // The parser turns configuration 1 into 2, so the raw field is taken from the bytes. It
    // follows 5 type bits and 4 index bits, which puts it in bits 6 to 3 of the second byte: 0x10
    // gives 2.
    impl(d)->er_channel_configuration = uint8_t((bytes[1] >> 3) & 15);
    // Must be set before the filterbank is created, which is built for one frame length.
    if (asc.frame_length_flag) d->frame_length = 960;
    d->filterbank = aacdlib_filterbank_create(d->frame_length);
    if (!d->filterbank) return -1;
    return 0;
}

// A frame of -1 leaves the counter alone. After 0, the next decoded frame reports no samples,
// because aacdlib_decode_frame raises the counter to 1 and drops the output of that frame; from 1
// on, the next frame is reported in full.
extern "C" void aacdlib_post_seek_reset(aacdlib_decoder* d, int32_t frame) {
    if (!d) return;
    d->post_seek = 1;
    if (frame != -1) d->frame_counter = uint32_t(frame);
}

// Clears the history that one frame hands to the next, so that a failed frame does not leak into
// the following one. Configuration and buffers stay, and decoding can go on. The null result lets
// callers write return error_path(d).
static void* error_path(aacdlib_decoder* d) {
    for (int c = 0; c < 64; ++c)
        if (d->overlap[c]) std::memset(d->overlap[c], 0, sizeof(float) * d->frame_length);
    for (int e = 0; e < 48; ++e)
        if (d->sbr_decoders[e]) aacdlib_sbr_reset(d->sbr_decoders[e]);
    return nullptr;
}

// Indexed by output_format. Entry 0 only fills the gap, as format 0 is rejected before the table
// is used.
static const uint8_t bytes_per_sample[6] = {0, 2, 4, 4, 4, 8};

// Decodes one frame and returns the interleaved output, or null. A buffer_size of 0 selects the
// decoder's own buffer, which belongs to the decoder and may be replaced by a later call;
// otherwise *buffer receives the samples. Callers must look at info as well as the pointer, since
// a null result can come without an error and a valid pointer with 0 samples.
extern "C" void* aacdlib_decode_frame(aacdlib_decoder* d, aacdlib_frame_info* info, const uint8_t* bytes,
                                      uint32_t count, void** buffer, uint32_t buffer_size) {
    if (!d || !info || !bytes) return nullptr;
    aacdlib_decoder_impl* di = impl(d);
    std::memset(info, 0, sizeof *info);
    std::memset(d->output_map, 0, sizeof d->output_map);
    // An ID3v1 tag is 128 bytes long and starts with "TAG". It is reported as consumed with no
    // error, so the caller can step over it.
    if (count >= 128 && bytes[0] == 'T' && bytes[1] == 'A' && bytes[2] == 'G') {
        info->bytes_consumed = 128;
        return nullptr;
    }
    if (!d->filterbank) {
        // Not initialised (or initialisation failed): there is nothing to decode with.
        info->error = 12;
        return nullptr;
    }
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, bytes, count);
    if (d->adts_present) {
        aacdlib_adts_header h{};
        h.old_format = d->config.old_adts_format;
        if ((info->error = aacdlib_adts_frame(&h, &r)) != 0) return error_path(d);
    }
    aacdlib_raw_data_block(d, info, &r);
    if (info->error) return error_path(d);
    if (d->frame_channels == 0 || d->frame_channels > 64) {
        info->error = 12;
        return error_path(d);
    }
    // Rounded up to whole bytes, so the caller's next frame starts on a byte boundary: 1001 bits
    // give 126.
    info->bytes_consumed = (aacdlib_bits_processed(&r) + 7) / 8;
    if (r.overrun) {
        info->error = 14;
        return error_path(d);
    }
    aacdlib_bits_free(&r);
    // Streams with a header keep the configuration from that header; for the others it is adapted
    // to the channels found.
    if (!d->adts_present && !d->adif_present) {
        if (d->channel_configuration == 0) d->channel_configuration = d->frame_channels;
        // Keyed on what the frame holds: eight channels are configuration 7
        // and seven fit none, while a configuration 7 the stream gave stays.
        if (d->frame_channels == 8)
            d->channel_configuration = 7;
        else if (d->frame_channels == 7)
            d->channel_configuration = 0;
    }
    uint8_t out_channels = d->frame_channels;
    d->down_matrix_active = 0;
    if ((d->frame_channels == 5 || d->frame_channels == 6) && d->config.down_matrix) {
        d->down_matrix_active = 1;
        out_channels = 2;
    }
    d->up_matrix_active = 0;
    if (out_channels == 1) {
        d->up_matrix_active = 1;
        out_channels = 2;
    }
    // Must follow the steps above, because the positions depend on channel_configuration and
    // down_matrix_active.
    aacdlib_fill_channel_positions(d, info);
    // Counts the samples of all channels together: 1024 for each of two channels gives 2048, and
    // the SBR step below doubles that when the rate is doubled.
    info->samples = uint32_t(d->frame_length) * out_channels;
    info->channels = out_channels;
    info->sample_rate = aacdlib_index_to_rate(d->sf_index);
    info->object_type = d->object_type;
    info->sbr = 0;
    info->header_type = d->adif_present ? 1 : d->adts_present ? 2 : 0;
    info->ps = d->ps_seen;

    const uint8_t format = d->config.output_format;
    // Checked again because the format can be changed through the pointer from
    // aacdlib_get_configuration, and it indexes bytes_per_sample.
    if (format == 0 || format > 5) {
        info->error = 12;
        return error_path(d);
    }
    const bool upsampled = (d->sbr_present == 1 && d->downsampled_sbr == 0) || d->force_upsampling == 1;
    const bool doubled = (d->sbr_present == 1 || d->force_upsampling == 1) && d->downsampled_sbr == 0;
    uint32_t frame_out = d->frame_length;
    // In bytes: a stereo frame of 1024 in format 1 with upsampling needs 1024 * 2 * 2 * 2 = 8192.
    const uint32_t needed = uint32_t(d->frame_length) * out_channels * bytes_per_sample[format] * (upsampled ? 2 : 1);
    void* out = nullptr;
    if (buffer_size == 0) {
        // Reallocate when the channel count changes or the format needs more room.
        if (!d->sample_buffer || d->allocated_channels != out_channels || di->sample_buffer_bytes < needed) {
            std::free(d->sample_buffer);
            d->sample_buffer = std::malloc(needed);
            di->sample_buffer_bytes = d->sample_buffer ? needed : 0;
            if (!d->sample_buffer) {
                info->error = 27;
                return nullptr;
            }
        }
        out = d->sample_buffer;
    } else {
        // Unlike the other failures after decoding, a missing or short buffer does not go through
        // error_path, so overlap and SBR state are kept.
        if (!buffer || !*buffer || buffer_size < needed) {
            info->error = 27;
            return nullptr;
        }
        out = *buffer;
    }
    d->allocated_channels = out_channels;
    if (d->sbr_present == 1 || d->force_upsampling == 1) {
        if (d->downsampled_sbr == 0) {
            info->samples *= 2;
            info->sample_rate *= 2;
            frame_out *= 2;
        }
        // The doubled output comes from the SBR decoders even when upsampling is only forced, so
        // each element of the frame must have one.
        for (int e = 0; e < d->frame_elements; ++e)
            if (!d->sbr_decoders[e]) {
                info->error = 25;
                return error_path(d);
            }
        if (d->sbr_present == 1) {
            info->object_type = 5;
            info->sbr = 1;
        } else {
            info->sbr = 3;
        }
        // Comes last because it overrides both values set above: 1 is SBR at double rate, 3 is
        // forced upsampling without SBR, and 2 is any case that keeps the core rate.
        if (d->downsampled_sbr) info->sbr = 2;
    }
    (void)doubled;
    // Every mapped channel must hold a full output frame.
    const uint8_t sources = d->down_matrix_active ? 5 : d->up_matrix_active ? 1 : out_channels;
    for (uint8_t i = 0; i < sources; ++i) {
        const uint8_t c = d->output_map[i];
        if (c >= 64 || !d->time_out[c] || di->time_out_length[c] < frame_out) {
            info->error = 12;
            return error_path(d);
        }
    }
    aacdlib_output_convert(d, out, out_channels, frame_out, format);
    d->post_seek = 0;
    d->frame_counter += 1;
    // The first successfully decoded frame reports 0 samples although the buffer is filled and
    // returned. Failed frames do not advance the counter.
    if (d->frame_counter <= 1) info->samples = 0;
    return out;
}

extern "C" void* aacdlib_decode(aacdlib_decoder* d, aacdlib_frame_info* info, const uint8_t* bytes, uint32_t count) {
    return aacdlib_decode_frame(d, info, bytes, count, nullptr, 0);
}

// The per-channel arrays and the sample buffer are released with free, so they must come from the
// malloc family. d goes last, since everything else is reached through it.
extern "C" void aacdlib_close(aacdlib_decoder* d) {
    if (!d) return;
    for (int c = 0; c < 64; ++c) {
        std::free(d->time_out[c]);
        std::free(d->overlap[c]);
        std::free(d->pred_state[c]);
        std::free(d->ltp_state[c]);
    }
    aacdlib_filterbank_destroy(d->filterbank);
    aacdlib_drc_destroy(d->drc);
    std::free(d->sample_buffer);
    for (int e = 0; e < 48; ++e)
        if (d->sbr_decoders[e]) aacdlib_sbr_destroy(d->sbr_decoders[e]);
    std::free(d);
}

// Writes one position code per output channel: 1 to 3 count as front, 4 and 5 as side, 6 to 8 as
// back and 9 as LFE. The sources are tried in order: down-matrixed output, a program config
// element, a fixed configuration, and last a guess from the channel counts.
void aacdlib_fill_channel_positions(aacdlib_decoder* d, aacdlib_frame_info* info) {
    info->num_front_channels = info->num_side_channels = info->num_back_channels = info->num_lfe_channels = 0;
    std::memset(info->channel_position, 0, sizeof info->channel_position);
    uint8_t* pos = info->channel_position;
    auto set = [pos](unsigned k, uint8_t v) {
        if (k < 64) pos[k] = v;
    };
    if (d->down_matrix_active) {
        info->num_front_channels = 2;
        pos[0] = 2;
        pos[1] = 3;
        return;
    }
    if (d->pce_present) {
        const aacdlib_program_config& p = d->pce;
        info->num_front_channels = p.num_front_channels;
        info->num_side_channels = p.num_side_channels;
        info->num_back_channels = p.num_back_channels;
        info->num_lfe_channels = p.num_lfe_channels;
        unsigned k = 0;
        // An odd front channel takes code 1 and comes first. Three front, two back and one LFE
        // channel give 1 2 3 6 7 9, in the group order in which read_elements numbers channels.
        unsigned front = p.num_front_channels;
        if (front & 1) {
            set(k++, 1);
            --front;
        }
        for (unsigned i = 0; i < front; i += 2) {
            set(k++, 2);
            set(k++, 3);
        }
        for (unsigned i = 0; i < p.num_side_channels; i += 2) {
            set(k++, 4);
            set(k++, 5);
        }
        for (unsigned i = 0; i + 1 < p.num_back_channels; i += 2) {
            set(k++, 6);
            set(k++, 7);
        }
        if (p.num_back_channels & 1) set(k++, 8);
        for (unsigned i = 0; i < p.num_lfe_channels; ++i) set(k++, 9);
        return;
    }
    static const struct {
        uint8_t front, side, back, lfe, positions[8];
    } configs[8] = {{0, 0, 0, 0, {}},
                    {1, 0, 0, 0, {1}},
                    {2, 0, 0, 0, {2, 3}},
                    {3, 0, 0, 0, {1, 2, 3}},
                    {3, 0, 1, 0, {1, 2, 3, 8}},
                    {3, 0, 2, 0, {1, 2, 3, 6, 7}},
                    {3, 0, 2, 1, {1, 2, 3, 6, 7, 9}},
                    {3, 2, 2, 1, {1, 2, 3, 4, 5, 6, 7, 9}}};
    const uint8_t cc = d->channel_configuration;
    if (cc >= 1 && cc <= 7) {
        info->num_front_channels = configs[cc].front;
        info->num_side_channels = configs[cc].side;
        info->num_back_channels = configs[cc].back;
        info->num_lfe_channels = configs[cc].lfe;
        std::memcpy(pos, configs[cc].positions, 8);
        return;
    }
    const unsigned total = d->frame_channels;
    // Capped at the total so that the unsigned subtraction below cannot wrap.
    const unsigned lfe = d->lfe_count <= total ? d->lfe_count : total;
    const unsigned n = total - lfe;
    if (n & 1) {
        const unsigned h = (n - 1) / 2;
        // The first element decides where the odd channel goes. For n = 5, a leading SCE gives 1 2
        // 3 6 7, and otherwise the odd one goes to the back: 2 3 6 7 8.
        if (d->first_element == ID_SCE) {
            info->num_front_channels = uint8_t(h + 1);
            info->num_back_channels = uint8_t(h);
            set(0, 1);
            for (unsigned k = 1; k <= h; k += 2) {
                set(k, 2);
                set(k + 1, 3);
            }
            for (unsigned k = h + 1; k < n; k += 2) {
                set(k, 6);
                set(k + 1, 7);
            }
        } else {
            info->num_front_channels = uint8_t(h);
            info->num_back_channels = uint8_t(h + 1);
            for (unsigned k = 0; k < h; k += 2) {
                set(k, 2);
                set(k + 1, 3);
            }
            for (unsigned k = h; k + 1 < n; k += 2) {
                set(k, 6);
                set(k + 1, 7);
            }
            set(n - 1, 8);
        }
    } else {
        const unsigned h = n / 2;
        info->num_front_channels = uint8_t(h);
        info->num_back_channels = uint8_t(h);
        if (h & 1) {
            set(0, 1);
            for (unsigned k = 1; k <= h; k += 2) {
                set(k, 2);
                set(k + 1, 3);
            }
            for (unsigned k = h + 1; k + 1 < n; k += 2) {
                set(k, 6);
                set(k + 1, 7);
            }
            if (n) set(n - 1, 8);
        } else {
            // An even half needs no centre: n = 4 gives 2 3 6 7.
            for (unsigned k = 0; k < h; k += 2) {
                set(k, 2);
                set(k + 1, 3);
            }
            for (unsigned k = h; k < n; k += 2) {
                set(k, 6);
                set(k + 1, 7);
            }
        }
    }
    info->num_lfe_channels = uint8_t(lfe);
    for (unsigned k = n; k < total; ++k) set(k, 9);
}

// The channel count of the stream's last frame before any matrixing: a mono frame gives 1 here
// while info->channels says 2.
extern "C" uint8_t aacdlib_get_frame_channels(const aacdlib_decoder* decoder) {
    return decoder ? decoder->frame_channels : 0;
}
