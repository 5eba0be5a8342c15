// Reversible-VLC scale factors (error-resilient streams).
#include "decoder_internal.h"

uint8_t aacdlib_rvlc_side_info(aacdlib_decoder*, aacdlib_ics*, aacdlib_bitreader*) { return 4; }
uint8_t aacdlib_rvlc_decode(aacdlib_decoder*, aacdlib_ics*, aacdlib_bitreader*) { return 4; }
