// Test-only HE-AAC stream builder: an LC core (silent or with a few spectral
// lines) in ADTS, with SBR and PS payloads written from a small description
// into the fill element after each channel element.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace aac_tables {
struct sbr_codebook;
}

namespace he_test {

class bit_writer {
public:
    void put(uint32_t value, int bits);
    void put_symbol(const aac_tables::sbr_codebook& book, int value);
    void align();
    size_t bit_count() const { return bits_; }
    void append(const bit_writer& other);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

struct sbr_header {
    int amp_res = 1, start_freq = 5, stop_freq = 9, xover_band = 0;
    int freq_scale = 2, alter_scale = 1, noise_bands = 2;
    int limiter_bands = 2, limiter_gains = 2, interpol_freq = 1, smoothing_mode = 1;
};

// Band counts of a header at an SBR rate, from the decoder's own tables.
struct band_counts {
    int n_low = 0, n_high = 0, n_q = 0, kx = 0, m = 0;
    bool ok = false;
};
band_counts counts_for(const sbr_header& h, unsigned sbr_rate);

// One channel of sbr_data. Values are as transmitted (before the balance
// shift); envelopes are listed per envelope over that envelope's bands.
struct sbr_channel {
    int frame_class = 0;
    int num_env_code = 0;  // FIXFIX: 2^code envelopes
    int var_bord_0 = 0, var_bord_1 = 0;
    std::vector<int> rel_bord_0, rel_bord_1;  // codes (border = 2 code + 2)
    int pointer = 0;
    std::vector<int> freq_res;                // per envelope
    std::vector<std::vector<int>> envelope;   // [env][band]
    std::vector<int> df_env;                  // empty: all across frequency
    std::vector<std::vector<int>> noise;      // [floor][band]
    std::vector<int> df_noise;
    std::vector<int> invf;                    // per noise band
    std::vector<int> add_harmonic;            // per high band; empty: none
    int envelopes() const;
};

struct ps_frame {
    bool header = true;
    int enable_iid = 1, iid_mode = 1, enable_icc = 1, icc_mode = 1;
    int frame_class = 0, num_env_code = 1;
    std::vector<int> border;                // frame_class 1: per envelope
    std::vector<std::vector<int>> iid, icc; // [env][par] absolute indices
    bool ipd = false;                       // write an IPD/OPD extension
    std::vector<std::vector<int>> ipd_v, opd_v;
};

struct sbr_frame {
    bool header = true;
    sbr_header h;
    int extension_type = 13;  // 14 adds a CRC word
    int crc = 0;
    // band counts for the data from this header instead of h (a payload whose
    // header the decoder must reject)
    bool data_for_other_header = false;
    sbr_header data_header;
    bool coupling = false;
    sbr_channel ch[2];
    bool with_ps = false;
    ps_frame ps;
    std::vector<int> extra_extension_ids;  // ids other than 2, 6 bits of data each
    int extension_data = 0;
};

// Writes sbr_extension_data (from the extension type on) for an SCE (pair =
// false) or a CPE; `channels` of the element and the SBR sampling rate
// decide the band counts.
bit_writer write_sbr_payload(const sbr_frame& f, bool pair, unsigned sbr_rate);

struct core_tone {
    int bin;    // spectral line 0..1023
    int value;  // quantised value, |value| < 16
};

struct frame_desc {
    std::vector<core_tone> tones[2];  // per channel; empty: silent
    bool has_sbr = true;
    sbr_frame sbr;
};

struct stream_desc {
    unsigned core_rate = 24000;
    int channels = 1;  // 1: SCE, 2: CPE
    bool lfe_after = false;  // an LFE element (silent) after the channel element, with its own SBR payload
    std::vector<frame_desc> frames;
};

std::vector<uint8_t> build_adts(const stream_desc& s);

// Frame descriptions that exercise typical content: `kind` 0 noise only,
// 1 sinusoids only, 2 tones in the core with patching, per frame class.
}  // namespace he_test
