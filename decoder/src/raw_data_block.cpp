// raw_data_block: element sequence, channel placement, CPE side data and the
// elements that carry no audio (DSE, PCE, FIL with its extension payloads).
#include <cstddef>
#include <cstring>

#include "decoder_internal.h"
#include "sbr/sbr_decoder.h"

// Walks one raw data block: each audio element is decoded and reconstructed at once, and its
// channels are entered in the output map. aacdlib_raw_data_block picks the elements, either from
// 3-bit ids in the stream or from a fixed layout, and hands audio to place_single or place_pair,
// which call decode_sce or decode_cpe. These clear and reuse the same two channel structures, so
// nothing in them outlives its element. frame_channels and frame_elements tie the steps together:
// they index the output map and the per-element state, and must advance only after an element is
// decoded.
static void data_stream_element(aacdlib_bitreader* r) {
    aacdlib_bits_get(r, 4);
    const uint32_t align = aacdlib_bits_get1(r);
    uint32_t count = aacdlib_bits_get(r, 8);
    // 255 is an escape that adds a second byte: 255 followed by 10 gives 265 bytes, and the most
    // is 510.
    if (count == 255) count += aacdlib_bits_get(r, 8);
    if (align) aacdlib_bits_byte_align(r);
    // The exhaustion test ends the loop early when a damaged count runs past the data.
    for (uint32_t i = 0; i < count && !aacdlib_bits_exhausted(r); ++i) aacdlib_bits_skip(r, 8);
}

static void skip_bytes(aacdlib_bitreader* r, uint32_t n) {
    for (uint32_t i = 0; i < n && !aacdlib_bits_exhausted(r); ++i) aacdlib_bits_skip(r, 8);
}

// Reads groups of seven channel flags and one continuation bit. A group is thus exactly one byte,
// and the number of groups returned serves the caller as a byte count: 14 flags come in two groups
// and return 2.
static uint8_t excluded_channels(aacdlib_bitreader* r, aacdlib_drc* drc) {
    uint8_t n = 0;
    unsigned i = 0;
    // The mask holds 64 channels; further groups are read and dropped.
    auto read_group = [&]() {
        // i runs on across the groups, so flag k of group g lands at 7 * g + k.
        for (int k = 0; k < 7; ++k, ++i) {
            const uint8_t bit = uint8_t(aacdlib_bits_get1(r));
            if (i < 64) drc->exclude_mask[i] = bit;
        }
        const uint8_t more = uint8_t(aacdlib_bits_get1(r));
        if (n < 64) drc->additional_excluded_chns[n] = more;
        ++n;
        return more;
    };
    while (read_group() && !aacdlib_bits_exhausted(r)) {
    }
    return n;
}

// Returns the payload's size in bytes, which extension_payload passes on so that the fill loop
// knows what is left. The smallest payload, with no optional part and one band, is 2 bytes: the
// type and four presence flags, then the band's sign and 7-bit level.
uint8_t aacdlib_dynamic_range_info(aacdlib_bitreader* r, aacdlib_drc* drc) {
    // The first byte is the caller's 4-bit type plus the four presence flags, which are read
    // between the optional parts below.
    unsigned n = 1;
    drc->num_bands = 1;
    if (aacdlib_bits_get1(r)) {
        drc->pce_instance_tag = uint8_t(aacdlib_bits_get(r, 4));
        aacdlib_bits_get(r, 4);
        ++n;
    }
    drc->excluded_chns_present = uint8_t(aacdlib_bits_get1(r));
    if (drc->excluded_chns_present) n += excluded_channels(r, drc);
    if (aacdlib_bits_get1(r)) {
        const uint8_t incr = uint8_t(aacdlib_bits_get(r, 4));
        aacdlib_bits_get(r, 4);
        // One band is implied, so a 4-bit increment gives 1 to 16 bands; an increment of 3 makes 4
        // bands, each with its own band_top byte.
        drc->num_bands = uint8_t(drc->num_bands + incr);
        ++n;
        for (unsigned i = 0; i < drc->num_bands; ++i) {
            drc->band_top[i] = uint8_t(aacdlib_bits_get(r, 8));
            ++n;
        }
    }
    if (aacdlib_bits_get1(r)) {
        drc->prog_ref_level = uint8_t(aacdlib_bits_get(r, 7));
        drc->prog_ref_level_present = 1;
        aacdlib_bits_get1(r);
        ++n;
    }
    for (unsigned i = 0; i < drc->num_bands; ++i) {
        drc->dyn_rng_sgn[i] = uint8_t(aacdlib_bits_get1(r));
        drc->dyn_rng_ctl[i] = uint8_t(aacdlib_bits_get(r, 7));
        ++n;
    }
    return uint8_t(n > 255 ? 255 : n);
}

// Consumes one payload from its type nibble on and returns the bytes used. count is what remains
// of the fill element and is at least 1, so count - 1 below cannot wrap.
static uint16_t extension_payload(aacdlib_bitreader* r, aacdlib_drc* drc, uint16_t count) {
    const uint32_t type = aacdlib_bits_get(r, 4);
    if (type == 11) {
        drc->present = 1;
        return aacdlib_dynamic_range_info(r, drc);
    }
    if (type == 2) {
        const uint32_t version = aacdlib_bits_get(r, 4);
        if (version == 0) {
            // The length is a run of bytes that goes on while they are 255. Bytes 255 and 10 give
            // 265 bytes of data, and the return value is 2 + 265 + 1, the last for the type and
            // version nibbles.
            uint32_t parts = 0, length = 0, part;
            do {
                part = aacdlib_bits_get(r, 8);
                length += part;
                ++parts;
            } while (part == 255 && !aacdlib_bits_exhausted(r));
            skip_bytes(r, length);
            return uint16_t(parts + length + 1);
        }
        skip_bytes(r, count - 1u);
        return count;
    }
    // Other types take the whole remainder: this nibble completes the first byte, and count - 1
    // bytes follow.
    aacdlib_bits_get(r, 4);
    skip_bytes(r, count - 1u);
    return count;
}

// position is the element the payload belongs to, or 255 when the FIL follows no audio element
// directly. Returns 0, or 24 when SBR data has no element or decoder to go to; errors inside the
// SBR payload are kept in frame_errors and do not fail the block.
uint8_t aacdlib_fill_element(aacdlib_decoder* d, aacdlib_bitreader* r, aacdlib_drc* drc, uint8_t position) {
    uint32_t count = aacdlib_bits_get(r, 4);
    // 15 escapes to a further byte: 15 followed by 10 gives 24 bytes, and the largest count is
    // 269.
    if (count == 15) count += aacdlib_bits_get(r, 8) - 1;
    if (count == 0) return 0;
    // The type is only peeked at, since both extension_payload and the SBR parser are handed a
    // reader that still stands on it.
    const uint32_t type = aacdlib_bits_show(r, 4);
    if (type != 13 && type != 14) {
        // Several payloads can share one element: of 10 bytes, a 2-byte range payload leaves 8 for
        // the next. The count is signed because a payload may report more than was left, which
        // must end the loop.
        int32_t left = int32_t(count);
        while (left > 0 && !aacdlib_bits_exhausted(r)) left -= extension_payload(r, drc, uint16_t(left));
        return 0;
    }
    if (position == 255 || position >= 48) return 24;
    aacdlib_sbr_decoder* sbr = aacdlib_position_sbr(d, position);
    if (!sbr) return 24;
    d->sbr_present = 1;
    // Taken before the type nibble is consumed, as count includes it.
    const uint32_t end = aacdlib_bits_processed(r) + 8 * count;
#if AACDLIB_PS_RESET
    sbr->frame_errors = aacdlib_sbr_parse_extension(r, sbr, count, d->post_seek);
#else
    sbr->frame_errors = aacdlib_sbr_parse_extension(r, sbr, count);
#endif
    // Whatever the payload parser read, continue right after the payload.
    const uint32_t now = aacdlib_bits_processed(r);
    if (now < end) {
        for (uint32_t left = end - now; left > 0 && !aacdlib_bits_exhausted(r);) {
            // Skips go in steps of at most 24 bits; 50 bits take 24, 24 and 2.
            const uint32_t step = left > 24 ? 24 : left;
            aacdlib_bits_skip(r, step);
            left -= step;
        }
    } else if (now > end) {
        // After an overrun the position is regained by a fresh reader on the same buffer, moved
        // forward to end.
        aacdlib_bitreader again;
        aacdlib_bits_init(&again, r->start, r->size);
        for (uint32_t left = end; left > 0 && !aacdlib_bits_exhausted(&again);) {
            const uint32_t step = left > 24 ? 24 : left;
            aacdlib_bits_skip(&again, step);
            left -= step;
        }
        *r = again;
    }
    if (sbr->ps_used) {
        d->element_ps[position] = 1;
        d->ps_seen = 1;
    }
    return 0;
}

// A channel stream starts cleared, except for the section lists (most of the
// structure): every reader stops at num_sec, and the section data rewrites
// them up to there first.
static void clear_ics(aacdlib_ics* ics) {
    // A field placed between sect_cb and sfb_cb would keep its value from the previous element;
    // the assertion checks only the order of the two.
    constexpr size_t keep_from = offsetof(aacdlib_ics, sect_cb), keep_to = offsetof(aacdlib_ics, sfb_cb);
    static_assert(keep_from < keep_to);
    std::memset(ics, 0, keep_from);
    std::memset(reinterpret_cast<uint8_t*>(ics) + keep_to, 0, sizeof *ics - keep_to);
}

// The second channel of a common window starts as a copy of the first one's
// window and prediction data. Both were cleared before the header was read,
// and nothing from the section data to the scale factors is set yet (the
// section lists are rewritten before use), so that span, most of the
// structure, is not copied.
static void copy_shared_info(aacdlib_ics* to, const aacdlib_ics* from) {
    // A field placed in the skipped span does not reach the second channel, which keeps what
    // clear_ics left there.
    constexpr size_t skip_from = offsetof(aacdlib_ics, sect_cb), skip_to = offsetof(aacdlib_ics, ms_mask_present);
    static_assert(skip_from < skip_to);
    std::memcpy(to, from, skip_from);
    std::memcpy(reinterpret_cast<uint8_t*>(to) + skip_to, reinterpret_cast<const uint8_t*>(from) + skip_to,
                sizeof *from - skip_to);
}

// The tag is stored before anything can fail. The stream is read in full, then a directly
// following FIL, and only then is the channel reconstructed, so SBR data is there in time.
static uint8_t decode_sce(aacdlib_decoder* d, aacdlib_bitreader* r, uint8_t channel, uint8_t* tag) {
    aacdlib_decoder_impl* di = impl(d);
    aacdlib_ics* ics = &di->ics[0];
    clear_ics(ics);
    aacdlib_element e{channel, -1, 0, 0};
    e.element_instance_tag = uint8_t(aacdlib_bits_get(r, 4));
    *tag = e.element_instance_tag;
    uint8_t err = aacdlib_channel_stream(d, &e, r, ics, di->quantised[0], di->spectrum[0]);
    if (err) return err;
    // Intensity bands are scaled from a first channel's lines, which a single element does not
    // have.
    if (ics->is_used) return 32;
    // Error-resilient blocks carry no element ids, so only id-coded blocks can follow with FIL.
    if (d->object_type < 17 && aacdlib_bits_show(r, 3) == ID_FIL) {
        aacdlib_bits_skip(r, 3);
        // Just one FIL is taken here. A further one goes back to the block loop, which passes
        // position 255.
        if ((err = aacdlib_fill_element(d, r, d->drc, d->frame_elements)) != 0) return err;
    }
    return aacdlib_reconstruct_single(d, ics, &e, di->quantised[0]);
}

// Reads the optional shared header, both channel streams and a directly following FIL, then
// reconstructs the two channels together, as the stereo tools need both spectra.
static uint8_t decode_cpe(aacdlib_decoder* d, aacdlib_bitreader* r, uint8_t channel, uint8_t* tag) {
    aacdlib_decoder_impl* di = impl(d);
    aacdlib_ics* ics1 = &di->ics[0];
    aacdlib_ics* ics2 = &di->ics[1];
    clear_ics(ics1);
    clear_ics(ics2);
    aacdlib_element e{channel, int16_t(channel + 1), 0, 0};
    e.element_instance_tag = uint8_t(aacdlib_bits_get(r, 4));
    *tag = e.element_instance_tag;
    e.common_window = uint8_t(aacdlib_bits_get1(r));
    uint8_t err;
    if (e.common_window) {
        if ((err = aacdlib_ics_info(d, ics1, r, 1)) != 0) return err;
        // 0 means no mid/side, 1 a flag per group and band, and 2 all bands without flags; 3 is
        // rejected.
        ics1->ms_mask_present = uint8_t(aacdlib_bits_get(r, 2));
        if (ics1->ms_mask_present == 3) return 32;
        if (ics1->ms_mask_present == 1)
            for (int g = 0; g < ics1->num_window_groups; ++g)
                for (int b = 0; b < ics1->max_sfb; ++b) ics1->ms_used[g][b] = uint8_t(aacdlib_bits_get1(r));
        if (d->object_type > 16 && ics1->predictor_data_present) {
            if ((ics1->ltp.data_present = uint8_t(aacdlib_bits_get1(r))))
                if ((err = aacdlib_ltp_data(d, ics1, &ics1->ltp, r)) != 0) return err;
        }
        // Must follow the mask and prediction data, so the second channel receives them, and
        // precede the first channel stream, which fills in data of its own.
        copy_shared_info(ics2, ics1);
    }
    if ((err = aacdlib_channel_stream(d, &e, r, ics1, di->quantised[0], di->spectrum[0])) != 0) return err;
    // The second channel's prediction data lies between the two channel streams, so it cannot be
    // read with the header.
    if (e.common_window && d->object_type > 16 && ics1->predictor_data_present) {
        if ((ics2->ltp2.data_present = uint8_t(aacdlib_bits_get1(r))))
            if ((err = aacdlib_ltp_data(d, ics1, &ics2->ltp2, r)) != 0) return err;
    }
    if ((err = aacdlib_channel_stream(d, &e, r, ics2, di->quantised[1], di->spectrum[1])) != 0) return err;
    // Error-resilient blocks carry no element ids, so only id-coded blocks can follow with FIL.
    if (d->object_type < 17 && aacdlib_bits_show(r, 3) == ID_FIL) {
        aacdlib_bits_skip(r, 3);
        if ((err = aacdlib_fill_element(d, r, d->drc, d->frame_elements)) != 0) return err;
    }
    return aacdlib_reconstruct_pair(d, ics1, ics2, &e, di->quantised[0], di->quantised[1]);
}

static void place_single(aacdlib_decoder* d, aacdlib_frame_info* info, aacdlib_bitreader* r, uint8_t id) {
    if (d->frame_channels > 63) {
        info->error = 12;
        return;
    }
    if (d->frame_elements >= 48) {
        info->error = 13;
        return;
    }
    const uint8_t c = d->frame_channels;
    d->element_id[d->frame_elements] = id;
    uint8_t tag = 0;
    info->error = decode_sce(d, r, c, &tag);
    // Looked up after decoding. A single element that yields two output channels takes two
    // consecutive entries and bypasses the program configuration.
    if (d->element_channels[d->frame_elements] == 2) {
        d->output_map[c] = c;
        if (c + 1 < 64) d->output_map[c + 1] = uint8_t(c + 1);
    } else if (d->pce_present) {
        // The map goes from output position to decoded channel: if the tag's entry is 5 and c is
        // 0, output_map[5] becomes 0.
        const uint8_t at = d->pce.sce_channel[tag & 15];
        if (at < 64) d->output_map[at] = c;
    } else {
        d->output_map[c] = c;
    }
    // Advances even after a decoding error, so that in a fixed layout the later elements keep
    // their own channels and state.
    d->frame_channels = uint8_t(d->frame_channels + (d->element_channels[d->frame_elements] == 2 ? 2 : 1));
    d->frame_elements += 1;
}

static void place_pair(aacdlib_decoder* d, aacdlib_frame_info* info, aacdlib_bitreader* r) {
    // A pair needs two free channels, so the last possible start is 62.
    if (d->frame_channels > 62) {
        info->error = 12;
        return;
    }
    if (d->frame_elements > 47) {
        info->error = 13;
        return;
    }
    // A pair where a single element stood takes the position as the single
    // element's rule takes a change of its channel count: the position's
    // state starts afresh.
    uint8_t& ec = d->element_channels[d->frame_elements];
    if (ec != 2) {
        // 0 means that the position has no channel count yet, so there is no earlier state to
        // drop.
        if (ec != 0) d->element_ready[d->frame_elements] = 0;
        ec = 2;
    }
    const uint8_t c = d->frame_channels;
    d->element_id[d->frame_elements] = ID_CPE;
    uint8_t tag = 0;
    info->error = decode_cpe(d, r, c, &tag);
    if (d->pce_present) {
        const uint8_t at = d->pce.cpe_channel[tag & 15];
        if (at < 63) {
            d->output_map[at] = c;
            d->output_map[at + 1] = uint8_t(c + 1);
        }
    } else {
        d->output_map[c] = c;
        d->output_map[c + 1] = uint8_t(c + 1);
    }
    d->frame_channels = uint8_t(d->frame_channels + 2);
    d->frame_elements += 1;
}

void aacdlib_raw_data_block(aacdlib_decoder* d, aacdlib_frame_info* info, aacdlib_bitreader* r) {
    d->frame_channels = 0;
    d->frame_elements = 0;
    // 25 stands for none yet, a value no 3-bit id can take.
    d->first_element = 25;
    d->lfe_count = 0;
    if (d->object_type < 17) {
        unsigned elements = 0;
        for (;;) {
            const uint8_t id = uint8_t(aacdlib_bits_get(r, 3));
            if (id == ID_END) {
                aacdlib_bits_byte_align(r);
                return;
            }
            ++elements;
            switch (id) {
                case ID_SCE:
                case ID_CPE:
                    if (d->first_element == 25) d->first_element = id;
                    if (id == ID_SCE)
                        place_single(d, info, r, ID_SCE);
                    else
                        place_pair(d, info, r);
                    break;
                case ID_CCE:
                    info->error = 6;
                    break;
                case ID_LFE:
                    d->lfe_count += 1;
                    place_single(d, info, r, ID_LFE);
                    break;
                case ID_DSE:
                    data_stream_element(r);
                    break;
                case ID_PCE:
                    // elements counts this one too, so a PCE is accepted only as the very first
                    // element.
                    if (elements > 1) {
                        info->error = 31;
                        break;
                    }
                    {
                        // Parsed into a local copy, so a rejected configuration leaves the one in
                        // d->pce untouched.
                        aacdlib_program_config p;
                        // A PCE of more than 64 channels cannot be mapped; it is ignored.
                        if (aacdlib_program_config_element(&p, r) == 0) d->pce = p;
                    }
                    break;
                case ID_FIL:
                    info->error = aacdlib_fill_element(d, r, d->drc, 255);
                    break;
            }
            // Without a layout to go by, the next id can only be found after a sound element, so
            // the first error ends the block.
            if (info->error) return;
        }
    }
    static const uint8_t layouts[8][6] = {{0},
                                          {ID_SCE},
                                          {ID_CPE},
                                          {ID_SCE, ID_CPE},
                                          {ID_SCE, ID_CPE, ID_SCE},
                                          {ID_SCE, ID_CPE, ID_CPE},
                                          {ID_SCE, ID_CPE, ID_CPE, ID_LFE},
                                          {ID_SCE, ID_CPE, ID_CPE, ID_CPE, ID_LFE}};
    // The sizes are needed because the rows are padded with zeros, and 0 is also the id of a
    // single element. Configuration 6 has four elements and 1 + 2 + 2 + 1 = 6 channels.
    static const uint8_t layout_size[8] = {0, 1, 1, 2, 3, 3, 4, 5};
    const uint8_t cc = impl(d)->er_channel_configuration;
    if (cc < 1 || cc > 7) {
        info->error = 7;
        return;
    }
    uint8_t first_error = 0;
    for (uint8_t i = 0; i < layout_size[cc]; ++i) {
        info->error = 0;
        if (layouts[cc][i] == ID_CPE)
            place_pair(d, info, r);
        else
            place_single(d, info, r, layouts[cc][i]);
        // Keep the first failure of the frame; later elements may decode cleanly.
        if (info->error && !first_error) first_error = info->error;
    }
    // A later element that decodes well has set the error back to 0, so the first failure is
    // restored here.
    info->error = first_error;
    aacdlib_bits_byte_align(r);
}
