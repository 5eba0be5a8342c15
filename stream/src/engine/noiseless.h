// Noiseless coding: codebook choice per band, section merging, section and
// scalefactor data, and the code list of the spectral data.
#pragma once
#include <cstdint>

#include "bit_writer.h"
#include "channel_state.h"

namespace stream_engine {

constexpr int kNoiseBook = 13;

// Bits of the best spectral codebook for values (signed) of one band and
// that book (0 when all values are 0).
int bestBook(const int32_t* values, int lines, int* book);
// Bits of values coded with one given book (0..11); -1 when the book cannot
// hold them.
int bookBits(const int32_t* values, int lines, int book);
// Chooses the codebooks of all bands of the channel from its signed
// quantised values: each band's best book, then aligned groups of 2, 4, ...
// bands merged under one book where that costs no more (section and
// scalefactor bits counted on the whole array). Noise bands of long frames
// take the noise book. Returns the spectral bits of the chosen books.
int chooseCodebooks(ChannelCoding& ch);
// quantizeValue(v) > 0, without the rounding to float.
bool quantizesAboveZero(double v);
// The rate loop's fast estimate: each band's best book from its quantised
// magnitudes (ch.quantized during the search), recounted only when the band
// is marked stale or the global gain changed since the last count. Writes the
// books into codebook and returns the spectral bits.
int estimateSpectralBits(ChannelCoding& ch);
// Bit j (1 <= j < n, n <= 64) set where books[j] differs from books[j - 1].
uint64_t bookChanges(const int32_t* books, int n);
// Section bits of a codebook array, runs never crossing a window group.
int sectionBitsFor(const ChannelCoding& ch, const int32_t* books);
// Scalefactor bits of a codebook array against a global gain; differences
// outside the codable range add nothing, the first noise band 9 bits.
int scalefactorBitsFor(const ChannelCoding& ch, const int32_t* books, int globalGain, const int32_t* scalefactors);
// Merge levels for n bands: floor(log2 n) + 1, but 3 for 8 and 6 for 64.
int mergeLevels(int n);
// section_data, scale_factor_data: writes when the writer is not counting;
// both return the bits.
int writeSectionData(const ChannelCoding& ch, BitWriter& w);
int writeScalefactorData(ChannelCoding& ch, BitWriter& w);
// Fills the code list from the signed quantised values and codebooks and
// returns its bits; writeCodeList emits it.
int buildCodeList(ChannelCoding& ch);
void writeCodeList(const ChannelCoding& ch, BitWriter& w);
// Escape sequence of a magnitude 16..8191.
uint32_t escapeCode(int value, int* length);

}  // namespace stream_engine
