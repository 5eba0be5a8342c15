// ADTS frame headers and the ADIF stream header.
#include <cstring>

#include "decoder_internal.h"

// Searches for the sync pattern in steps of 8 bits, so a reader that starts on a byte boundary
// stays on one. After 768 failed positions it returns 5 with the header fields untouched. The
// caller sets old_format beforehand, as it decides whether an emphasis field is read.
uint8_t aacdlib_adts_frame(aacdlib_adts_header* h, aacdlib_bitreader* r) {
    int tries = 0;
    for (; tries < 768; ++tries) {
        if (aacdlib_bits_show(r, 12) == 0xFFF) {
            aacdlib_bits_skip(r, 12);
            break;
        }
        aacdlib_bits_skip(r, 8);
    }
    if (tries == 768) return 5;
    h->syncword = 0xFFF;
    h->id = uint8_t(aacdlib_bits_get1(r));
    h->layer = uint8_t(aacdlib_bits_get(r, 2));
    h->protection_absent = uint8_t(aacdlib_bits_get1(r));
    h->profile = uint8_t(aacdlib_bits_get(r, 2));
    h->sf_index = uint8_t(aacdlib_bits_get(r, 4));
    h->private_bit = uint8_t(aacdlib_bits_get1(r));
    h->channel_configuration = uint8_t(aacdlib_bits_get(r, 3));
    h->original_copy = uint8_t(aacdlib_bits_get1(r));
    h->home = uint8_t(aacdlib_bits_get1(r));
    if (h->old_format == 1 && h->id == 0) h->emphasis = uint8_t(aacdlib_bits_get(r, 2));
    h->copyright_id_bit = uint8_t(aacdlib_bits_get1(r));
    h->copyright_id_start = uint8_t(aacdlib_bits_get1(r));
    h->frame_length = int16_t(aacdlib_bits_get(r, 13));
    h->buffer_fullness = int16_t(aacdlib_bits_get(r, 11));
    h->raw_blocks = uint8_t(aacdlib_bits_get(r, 2));
    // The field exists only when protection_absent is 0. Stored as a signed 16-bit value, a CRC of
    // 0x8000 or above reads back negative.
    if (h->protection_absent == 0) h->crc_check = int16_t(aacdlib_bits_get(r, 16));
    return 0;
}

void aacdlib_adif_header_read(aacdlib_adif_header* h, aacdlib_bitreader* r) {
    // The first 32 bits are passed over without being compared with anything.
    aacdlib_bits_skip(r, 32);
    h->copyright_id_present = uint8_t(aacdlib_bits_get1(r));
    if (h->copyright_id_present) {
        for (int i = 0; i < 9; ++i) h->copyright_id[i] = uint8_t(aacdlib_bits_get(r, 8));
        h->copyright_id[9] = 0;
    }
    h->original_copy = uint8_t(aacdlib_bits_get1(r));
    h->home = uint8_t(aacdlib_bits_get1(r));
    h->bitstream_type = uint8_t(aacdlib_bits_get1(r));
    h->bitrate = aacdlib_bits_get(r, 23);
    h->num_program_config_elements = uint8_t(aacdlib_bits_get(r, 4));
    // The stored count is one less than the number of elements, hence <=: 0 means one and 15 means
    // sixteen. buffer_fullness precedes each element when bitstream_type is 0, and the last one
    // read is what remains.
    for (int i = 0; i <= h->num_program_config_elements; ++i) {
        if (h->bitstream_type == 0) h->buffer_fullness = aacdlib_bits_get(r, 20);
        aacdlib_program_config_element(&h->pce[i], r);
    }
}
