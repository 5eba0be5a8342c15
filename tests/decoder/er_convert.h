// Test-only converter from AAC LC raw data blocks to error-resilient LC
// (object type 17): the same spectra and side data, written with the ER
// element order and optionally with reversible-VLC scale factors and with
// Huffman codeword reordering.
#pragma once
#include <cstdint>
#include <vector>

namespace decoder_test {

struct er_options {
    bool rvlc = false;  // aacScalefactorDataResilienceFlag
    bool hcr = false;   // aacSpectralDataResilienceFlag
    bool ltp = false;   // LTP (object type 4) in, ER LTP (19) out
};

struct er_stream {
    std::vector<uint8_t> asc;
    std::vector<std::vector<uint8_t>> units;
    bool ok = false;
    unsigned short_frames = 0;   // frames with eight short windows
    unsigned grouped_frames = 0; // ... of which some group holds several windows
    unsigned ltp_channels = 0;   // channel streams that carry LTP data
    unsigned hcr_channels = 0;   // channel streams written with codeword reordering
    unsigned hcr_shared = 0;     // ... whose codewords did not all get a segment of their own
};

// Converts the raw blocks of an LC (or, with ltp, LTP) ADTS stream (channel configuration 1 to 7).
er_stream convert_to_er(const std::vector<uint8_t>& adts, const er_options& options);

}  // namespace decoder_test
