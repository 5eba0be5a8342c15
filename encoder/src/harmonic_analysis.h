// Cepstral search for a harmonic (pitched) structure in the long FFT power
// spectrum, which lowers the tonality of the partitions it covers.
#pragma once
#include <cstdint>

#include "aacdlib_fft.h"

struct aac_core_harmonic_analysis {
    float pattern[9];
    float* taper;
    aacdlib_fft* plan;
    aacdlib_fft* half_plan;   // lines / 2 points: the real cepstrum as a half-length complex transform
    float* rotation;          // cos and sin of 2 pi k / lines, k = 0 .. lines / 2
    int32_t taper_switch;
    int32_t taper_start, taper_end;
    int32_t pattern_length;
    int32_t search_low, search_high, search_split;
    int32_t first_partition, first_line;
    int32_t last_partition, end_line;
    int32_t lines;
};

aac_core_harmonic_analysis* aac_core_fft_analysis_create(int sample_rate, int lines, int partition_count,
                                                         const int32_t* partition_offsets);
void aac_core_fft_analysis_destroy(aac_core_harmonic_analysis* object);
int aac_core_harmonic_adjust(aac_core_harmonic_analysis* object, const float* power, float* tonality, float a,
                             float b, int lines, int32_t* peak_line);
void aac_core_cepstrum(aacdlib_fft* plan, float* values, int count);
// The same from a transform of half the length over the even and odd values
// as one complex signal (`lines` values, the length the object was made for).
void aac_core_cepstrum_real(const aac_core_harmonic_analysis* object, float* values);
float aac_core_cepstrum_peak(int low, int high, int split, const float* cepstrum,
                             const aac_core_harmonic_analysis* object, int32_t* peak_line);
