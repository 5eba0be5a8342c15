// Reversible-VLC scale factors of error-resilient streams, decoded forwards.
#include <cstdint>

#include "decoder_internal.h"
#include "rvlc_tables.h"

namespace {

// Return value of search for a codeword the book disallows; it has to stay distinct from the
// genuine symbol and escape values.
constexpr int8_t marker = 99;

// Reads codebook entries in order, extending the bits read as entries grow,
// until one matches or the end entry is reached.
int8_t search(aacdlib_bitreader* r, const aacdlib_rvlc_entry* book, unsigned limit) {
    unsigned have = 0;
    uint32_t bits = 0;
    for (const aacdlib_rvlc_entry* e = book;; ++e) {
        if (e->length > have) {
            // Only the missing bits are fetched: growing from 3 to 5 bits shifts 101 to 10100 and
            // ors in two new ones. Since bits are never given back, entries must be ordered by
            // non-decreasing length.
            bits = (bits << (e->length - have)) | aacdlib_bits_get(r, e->length - have);
            have = e->length;
        }
        // Tested before the code comparison, so a marker entry of at least limit bits ends the
        // otherwise unbounded loop. Shorter marker entries match by code like the rest.
        if (e->value == marker && e->length >= limit) return marker;
        if (bits == e->code) return e->value;
    }
}

}  // namespace

int8_t aacdlib_rvlc_escape(aacdlib_bitreader* esc) {
    return search(esc, aacdlib_rvlc_escape_book, 21);
}

int8_t aacdlib_rvlc_symbol(aacdlib_bitreader* sf, aacdlib_bitreader* esc) {
    const int8_t v = search(sf, aacdlib_rvlc_sf_book, 10);
    // The marker also leaves here, before any escape bits are consumed.
    if (v != 7 && v != -7) return v;
    // Without escape data the reader yields zero bits, i.e. escape value 1.
    const int8_t e = aacdlib_rvlc_escape(esc);
    // Without this test 7 + 99 would pass as a difference of 106 and the caller would miss the
    // failure.
    if (e == marker) return marker;
    // The escape extends the magnitude and v gives the sign: with e = 3, 7 becomes 10 and -7
    // becomes -10.
    return int8_t(v > 0 ? 7 + e : -7 - e);
}

uint8_t aacdlib_rvlc_side_info(aacdlib_decoder*, aacdlib_ics* ics, aacdlib_bitreader* r) {
    ics->sf_concealment = uint8_t(aacdlib_bits_get1(r));
    ics->rev_global_gain = uint8_t(aacdlib_bits_get(r, 8));
    ics->length_of_rvlc_sf = uint16_t(aacdlib_bits_get(r, ics->window_sequence == EIGHT_SHORT_SEQUENCE ? 11 : 9));
    if (ics->noise_used) {
        ics->dpcm_noise_nrg = uint16_t(aacdlib_bits_get(r, 9));
        // The length field also counts the 9 bits just read. A field of 5 wraps to 65532, which
        // aacdlib_rvlc_decode rejects.
        ics->length_of_rvlc_sf = uint16_t(ics->length_of_rvlc_sf - 9);
    }
    ics->sf_escapes_present = uint8_t(aacdlib_bits_get1(r));
    if (ics->sf_escapes_present) ics->length_of_rvlc_escapes = uint8_t(aacdlib_bits_get(r, 8));
    if (ics->noise_used) ics->dpcm_noise_last_position = uint16_t(aacdlib_bits_get(r, 9));
    return 0;
}

uint8_t aacdlib_rvlc_decode(aacdlib_decoder*, aacdlib_ics* ics, aacdlib_bitreader* r) {
    // A length that wrapped below zero (noise bands with a field under 9) is malformed.
    if (ics->length_of_rvlc_sf > 0x7FFF) return 4;
    uint8_t* sf_bits = nullptr;
    uint8_t* esc_bits = nullptr;
    aacdlib_bitreader sf_reader, esc_reader;
    aacdlib_bits_init(&sf_reader, nullptr, 0);
    aacdlib_bits_init(&esc_reader, nullptr, 0);
    if (ics->length_of_rvlc_sf) {
        sf_bits = aacdlib_bits_read_array(r, ics->length_of_rvlc_sf);
        if (!sf_bits) return 4;
        aacdlib_bits_init(&sf_reader, sf_bits, (ics->length_of_rvlc_sf + 7u) / 8u);
    }
    // Both are tested because the side info leaves the escape length unwritten when the flag is
    // clear.
    if (ics->sf_escapes_present && ics->length_of_rvlc_escapes) {
        esc_bits = aacdlib_bits_read_array(r, ics->length_of_rvlc_escapes);
        if (!esc_bits) {
            delete[] sf_bits;
            return 4;
        }
        // Bit lengths round up to whole bytes: 13 bits take 2.
        aacdlib_bits_init(&esc_reader, esc_bits, (ics->length_of_rvlc_escapes + 7u) / 8u);
    }
    int scale = ics->global_gain;
    int noise = ics->global_gain - 346;
    int position = 0;
    // Declared outside the loops, so both flags span all groups: one noise band per call uses
    // dpcm_noise_nrg, and a bad codeword also zeroes later groups.
    bool first_noise = true, failed = false;
    uint8_t err = 0;
    for (int g = 0; g < ics->num_window_groups && !err; ++g)
        for (int b = 0; b < ics->max_sfb; ++b) {
            if (failed) {
                ics->scale_factors[g][b] = 0;
                continue;
            }
            int8_t diff = 0;
            switch (ics->sfb_cb[g][b]) {
                case ZERO_HCB:
                    ics->scale_factors[g][b] = 0;
                    break;
                case NOISE_HCB:
                    if (first_noise) {
                        // The first noise band takes no codeword. With gain 100 and dpcm_noise_nrg
                        // 200 it gets 100 - 346 + 200 = -46.
                        noise += ics->dpcm_noise_nrg;
                        first_noise = false;
                    } else {
                        diff = aacdlib_rvlc_symbol(&sf_reader, &esc_reader);
                        noise += diff;
                    }
                    ics->scale_factors[g][b] = int16_t(noise);
                    break;
                case INTENSITY_HCB:
                case INTENSITY_HCB2:
                    diff = aacdlib_rvlc_symbol(&sf_reader, &esc_reader);
                    position += diff;
                    ics->scale_factors[g][b] = int16_t(position);
                    break;
                default:
                    diff = aacdlib_rvlc_symbol(&sf_reader, &esc_reader);
                    scale += diff;
                    // Setting err ends both loops but still reaches the deletes below: 250 + 10 =
                    // 260 returns 4.
                    if (scale < 0 || scale > 255) err = 4;
                    ics->scale_factors[g][b] = int16_t(scale);
                    break;
            }
            if (err) break;
            // An impossible codeword zeroes the rest of the frame's bands.
            if (diff == marker) failed = true;
        }
    delete[] sf_bits;
    delete[] esc_bits;
    return err;
}
