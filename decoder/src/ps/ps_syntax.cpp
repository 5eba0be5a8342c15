// Parametric-stereo data: header, envelope layout and Huffman-coded indices.
#include <aac_tables/aac_tables.h>

#include "../bitreader.h"
#include "../sbr/sbr_internal.h"
#include "ps_decoder.h"
#include "ps_tables.h"

namespace {

// Reads count values with the book that the dt flag selects and stores them as decoded. Nothing is
// accumulated here, so the flag has to be kept beside the values, as the callers do.
void huff_data(aacdlib_bitreader* r, uint8_t dt, int count, const aac_tables::sbr_codebook& t_book,
               const aac_tables::sbr_codebook& f_book, int8_t* out) {
    const aac_tables::sbr_codebook& book = dt ? t_book : f_book;
    for (int i = 0; i < count; ++i) out[i] = int8_t(aacdlib_sbr_huff_decode(r, book));
}

}  // namespace

// Returns the bits read after the 2-bit id, which the caller has consumed and adds itself. An id
// other than 0 reads nothing and returns 0.
uint16_t aacdlib_ps_parse_extension(aacdlib_ps_decoder* ps, aacdlib_bitreader* r, uint8_t id) {
    if (id != 0) return 0;
    const uint32_t p0 = aacdlib_bits_processed(r);
    ps->enable_ipdopd = uint8_t(aacdlib_bits_get1(r));
    if (ps->enable_ipdopd) {
        for (int e = 0; e < ps->num_env; ++e) {
            ps->ipd_dt[e] = uint8_t(aacdlib_bits_get1(r));
            huff_data(r, ps->ipd_dt[e], ps->nr_ipdopd_par, aac_tables::ps_huffman_ipd_dt,
                      aac_tables::ps_huffman_ipd_df, ps->ipd_index[e]);
            ps->opd_dt[e] = uint8_t(aacdlib_bits_get1(r));
            huff_data(r, ps->opd_dt[e], ps->nr_ipdopd_par, aac_tables::ps_huffman_opd_dt,
                      aac_tables::ps_huffman_opd_df, ps->opd_index[e]);
        }
    }
    // This bit carries nothing that is kept, but it must be read so that the returned count covers
    // it.
    aacdlib_bits_get1(r);
    return uint16_t(aacdlib_bits_processed(r) - p0);
}

// Header settings stay in the decoder, and a frame without a header is read with the last ones.
// Returns the number of bits read.
uint16_t aacdlib_ps_parse(aacdlib_ps_decoder* ps, aacdlib_bitreader* r, uint8_t* header) {
    const uint32_t p0 = aacdlib_bits_processed(r);
    *header = 0;
    if (aacdlib_bits_get1(r)) {
        *header = 1;
        ps->header_read = 1;
        // Cleared first, so that a mode of 2 or 5 in either IID or ICC raises it and a header with
        // neither leaves it at 0.
        ps->use34 = 0;
        ps->enable_iid = uint8_t(aacdlib_bits_get1(r));
        if (ps->enable_iid) {
            ps->iid_mode = uint8_t(aacdlib_bits_get(r, 3));
            ps->nr_iid_par = ps_tables::nr_par_by_mode[ps->iid_mode];
            ps->nr_ipdopd_par = ps_tables::nr_ipdopd_by_mode[ps->iid_mode];
            if (ps->iid_mode == 2 || ps->iid_mode == 5) ps->use34 = 1;
            ps->ipd_mode = ps->iid_mode;
        }
        ps->enable_icc = uint8_t(aacdlib_bits_get1(r));
        if (ps->enable_icc) {
            ps->icc_mode = uint8_t(aacdlib_bits_get(r, 3));
            ps->nr_icc_par = ps_tables::nr_par_by_mode[ps->icc_mode];
            if (ps->icc_mode == 2 || ps->icc_mode == 5) ps->use34 = 1;
        }
        ps->enable_ext = uint8_t(aacdlib_bits_get1(r));
    }
    // Without any header so far the rest cannot be interpreted. Only the flag bit has been read,
    // hence the 1.
    if (!ps->header_read) {
#if AACDLIB_PS_RESET
        ps->data_available = 0;
#endif
        return 1;
    }
    ps->frame_class = uint8_t(aacdlib_bits_get1(r));
    ps->num_env = ps_tables::num_env_table[ps->frame_class][aacdlib_bits_get(r, 2)];
    // Borders are sent for frame class 1 alone, as 5 bits plus 1, which gives 1 to 32. Entry 0 is
    // not touched here.
    if (ps->frame_class)
        for (int e = 1; e <= ps->num_env; ++e) ps->border_position[e] = uint8_t(aacdlib_bits_get(r, 5) + 1);
    if (ps->enable_iid) {
        const bool fine = ps->iid_mode > 2;
        for (int e = 0; e < ps->num_env; ++e) {
            ps->iid_dt[e] = uint8_t(aacdlib_bits_get1(r));
            huff_data(r, ps->iid_dt[e], ps->nr_iid_par,
                      fine ? aac_tables::ps_huffman_iid_fine_dt : aac_tables::ps_huffman_iid_dt,
                      fine ? aac_tables::ps_huffman_iid_fine_df : aac_tables::ps_huffman_iid_df, ps->iid_index[e]);
        }
    }
    if (ps->enable_icc) {
        for (int e = 0; e < ps->num_env; ++e) {
            ps->icc_dt[e] = uint8_t(aacdlib_bits_get1(r));
            huff_data(r, ps->icc_dt[e], ps->nr_icc_par, aac_tables::ps_huffman_icc_dt,
                      aac_tables::ps_huffman_icc_df, ps->icc_index[e]);
        }
    }
    if (ps->enable_ext) {
        uint32_t size = aacdlib_bits_get(r, 4);
        // 15 is an escape: 8 more bits are added, up to 15 + 255 = 270 bytes.
        if (size == 15) size += aacdlib_bits_get(r, 8);
        uint32_t left = 8 * size;
        // Fewer than 8 remaining bits are padding. With size 1, an extension 0 without phases
        // takes 2 + 2 bits and the last 4 are skipped after the loop.
        while (left > 7) {
            const uint8_t id = uint8_t(aacdlib_bits_get(r, 2));
            const uint32_t item = aacdlib_ps_parse_extension(ps, r, id) + 2u;
            // an item longer than what is left ends the loop instead of wrapping the count
            if (item > left) {
                left = 0;
                break;
            }
            left -= item;
        }
        aacdlib_sbr_skip_bits(r, left);
    }
    ps->data_available = 1;
    return uint16_t(aacdlib_bits_processed(r) - p0);
}
