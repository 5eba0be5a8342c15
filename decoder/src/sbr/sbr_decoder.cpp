#include "sbr_decoder.h"

#include <cstdlib>
#include <new>

aacdlib_sbr_decoder* aacdlib_sbr_create(uint16_t frame_length, uint8_t element_id,
                                        uint32_t sample_rate, uint8_t down_sampled) {
    auto* sbr = static_cast<aacdlib_sbr_decoder*>(std::calloc(1, sizeof(aacdlib_sbr_decoder)));
    if (!sbr) return nullptr;
    sbr->frame_length = frame_length;
    sbr->element_id = element_id;
    sbr->sample_rate = sample_rate;
    sbr->down_sampled = down_sampled;
    return sbr;
}

void aacdlib_sbr_destroy(aacdlib_sbr_decoder* sbr) { std::free(sbr); }

void aacdlib_sbr_reset(aacdlib_sbr_decoder*) {}

uint8_t aacdlib_sbr_parse_extension(aacdlib_bitreader*, aacdlib_sbr_decoder*, uint32_t,
                                    uint8_t) {
    return 1;
}

uint8_t aacdlib_sbr_decode_single(aacdlib_sbr_decoder* sbr, float*, uint8_t, uint8_t) {
    return sbr ? 19 : 20;
}

uint8_t aacdlib_sbr_decode_pair(aacdlib_sbr_decoder* sbr, float*, float*, uint8_t, uint8_t) {
    return sbr ? 19 : 20;
}

uint8_t aacdlib_sbr_decode_single_ps(aacdlib_sbr_decoder* sbr, float*, float*, uint8_t,
                                     uint8_t) {
    return sbr ? 19 : 20;
}
