// Vector forms of output conversion steps; each returns how many samples per
// channel it converted (0 where the instruction set is missing), the caller
// finishes the rest.
#pragma once
#include <cstdint>

unsigned aacdlib_convert_stereo_pcm16_simd(const float* left, const float* right, int16_t* out, unsigned n);
// Six channels to interleaved 16-bit.
unsigned aacdlib_convert_six_pcm16_simd(const float* const* x, int16_t* out, unsigned n);
// One channel to contiguous 16-bit samples.
unsigned aacdlib_convert_pcm16_simd(const float* in, int16_t* out, unsigned n);
