// The SBR encoder's detectors on controlled input: the transient detector on
// energy rows, inverse filtering and missing harmonics on tonality quotas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sbr_enc_internal.h"

namespace {

// A timeline of energy rows (two QMF slots each, 64 bands), handed to the
// detector 16 rows (one frame) at a time: rows 0-15 the frame being coded,
// 16-31 the newest.
struct energy_timeline {
    std::vector<float> rows;  // 64 per row
    explicit energy_timeline(int count, float level) : rows(size_t(count) * 64, level) {}
    float* row(int r) { return rows.data() + 64 * size_t(r); }
};

struct detection {
    int frame = -1, position = -1;  // of the first flagged frame
    int flagged = 0;                // frames flagged
    int last_frame = -1, last_position = -1;
};

// Runs the detector over every frame of the timeline; the first flagged frame
// and its position, and how many frames were flagged.
detection detect(energy_timeline& t) {
    sbr_enc_transient_detector d;
    sbr_enc_transient_detector_init(&d, 44100, 24000 * 2, 48000, 8250);
    detection out;
    const int frames = int(t.rows.size() / 64 / 16) - 1;
    for (int f = 0; f < frames; ++f) {
        float* rows[32];
        for (int r = 0; r < 32; ++r) rows[r] = t.row(16 * f + r);
        sbr_enc_transient_info info{};
        sbr_enc_transient_detect(rows, &d, &info, 2);
        if (info.flag) {
            if (out.flagged++ == 0) {
                out.frame = f;
                out.position = info.position;
            }
            out.last_frame = f;
            out.last_position = info.position;
        }
    }
    return out;
}

// A step from `from` to `to` at the absolute row `onset` in the bands
// [first, last), over 16 frames.
energy_timeline step(int onset, float from, float to, int first = 0, int last = 64) {
    energy_timeline t(16 * 16, from);
    for (int r = onset; r < 16 * 16; ++r)
        for (int b = first; b < last; ++b) t.row(r)[b] = to;
    return t;
}

TEST(SbrEncTransient, ARiseIsReportedOnceAtItsRowLessTheLookAhead) {
    // The detector looks four rows ahead: a rise at row r of a frame is that
    // frame's transient at position r - 4, and one in the frame's first four
    // rows belongs to the frame before it (positions 12 to 15). At the last
    // position the next frame, seeing the carried candidates, reports it again
    // at its start.
    for (int r = 0; r < 16; ++r) {
        SCOPED_TRACE(testing::Message() << "rise at row " << r << " of frame 8");
        energy_timeline t = step(16 * 8 + r, 1e6f, 1e9f);
        const detection d = detect(t);
        EXPECT_EQ(d.frame, r >= 4 ? 8 : 7);
        EXPECT_EQ(d.position, r >= 4 ? r - 4 : r + 12);
        EXPECT_EQ(d.flagged, r == 3 ? 2 : 1);
        if (r == 3) {
            EXPECT_EQ(d.last_frame, 8);
            EXPECT_EQ(d.last_position, 0);
        }
    }
}

TEST(SbrEncTransient, OnlyARiseAboveTheBandThresholdsCounts) {
    struct row {
        const char* what;
        float from, to;
        int first, last;
        bool reported;
    };
    const row rows[] = {
        {"steady", 1e6f, 1e6f, 0, 64, false},
        {"a fall", 1e9f, 1e6f, 0, 64, false},
        // thresholds never drop below 128000: a hundredfold rise of a quiet
        // band stays below them
        {"a rise below the threshold floor", 1e3f, 1e5f, 0, 64, false},
        // each band's threshold follows the spread of its own newest energies,
        // the step's included: one band alone, however large its rise, is not
        // enough, a quarter of them is
        {"a rise of one band", 1e6f, 1e9f, 40, 41, false},
        {"a rise of sixteen bands", 1e6f, 1e9f, 32, 48, true},
        {"a threefold rise", 1e6f, 3e6f, 0, 64, true},
    };
    for (const row& c : rows) {
        energy_timeline t = step(16 * 8 + 8, c.from, c.to, c.first, c.last);
        const detection d = detect(t);
        EXPECT_EQ(d.flagged > 0, c.reported) << c.what;
        if (c.reported) {
            EXPECT_EQ(d.frame, 8) << c.what;
            EXPECT_EQ(d.position, 4) << c.what;
        }
    }
}

// Tonality correction over set quotas: every SBR channel of the original has
// quota `in_db`, every low-band channel (the patches' sources) `regen_db`, in
// the detector's dB (4.328 ln q), and the rows carry `energy`.
struct tonality {
    sbr_enc_band_tables bands{};
    sbr_enc_tonality_state t{};
    int32_t invf[32] = {};
    tonality() {
        int32_t xover = 0;
        EXPECT_EQ(sbr_enc_freq_tables_init(&bands, 5, 9, 2, 1, &xover, 64, 44100), 0);
        EXPECT_EQ(sbr_enc_tonality_correction_init(&t, 44100, 2, bands.low_table[0], bands.master_table,
                                                   bands.num_master_bands, 6, &bands, 2, 0, 0),
                  0);
        t.invf_on = 1;  // as the default configuration has it
    }
    int kx() const { return bands.high_table[0]; }
    // One frame; `transient` as the detector reports it (flag, position).
    void frame(double in_db, double regen_db, float energy, int flag = 0, int position = 0) {
        const float q_in = float(std::exp(in_db / 4.3280850648880005));
        const float q_regen = float(std::exp(regen_db / 4.3280850648880005));
        for (int r = 0; r < 2; ++r) {
            for (int k = 0; k < 64; ++k) t.quota[r][k] = k < kx() ? q_regen : q_in;
            t.row_energy[r] = energy;
        }
        sbr_enc_frame_info fi{};
        fi.num_env = 1;
        fi.borders[1] = 16;
        fi.num_noise_env = 1;
        fi.noise_borders[1] = 16;
        sbr_enc_transient_info ti{position, flag};
        float noise[32];
        int32_t harmonic_flag = 0;
        uint8_t harmonics[64];
        int8_t compensation[64];
        sbr_enc_tonality_correction(&t, invf, noise, &harmonic_flag, harmonics, compensation, &fi, &ti,
                                    bands.high_table, bands.num_high_bands, 0);
    }
    // Levels of all bands, which the uniform quotas make equal.
    int level() const {
        for (int b = 1; b < t.invf.num_bands; ++b) EXPECT_EQ(invf[b], invf[0]) << b;
        return invf[0];
    }
};

// dB values well inside each input region (thresholds 1, 10, 14, 19), each
// regenerated region (0, 3, 7, 10), and energies in the lowest, fourth and
// highest energy region (25, 30, 35, 40 dB of 2.164 ln E).
constexpr double kInput[5] = {-5, 5, 12, 16.5, 25};
constexpr double kRegen[5] = {-3, 1.5, 5, 8.5, 14};
constexpr float kQuiet = 1e3f, kFourth = 2e7f, kLoud = 1e10f;

TEST(SbrEncInverseFiltering, LevelFollowsTheTonalityOfOriginalAndSourceAndTheEnergy) {
    struct row {
        const char* what;
        int input, regen;
        float energy;
        int level;
    };
    const row rows[] = {
        // A source more tonal than the original is whitened, the more so the
        // wider the gap; one as noisy as the original or noisier is left alone.
        {"noisy original, noisy source", 0, 0, kLoud, 2},
        {"noisy original, tonal source", 0, 4, kLoud, 3},
        {"middle original, tonal source", 2, 4, kLoud, 2},
        {"tonal original, noisy source", 4, 0, kLoud, 0},
        {"tonal original, tonal source", 4, 4, kLoud, 0},
        {"middle of both", 2, 2, kLoud, 1},
        {"noisy original, tonal source, fourth energy region", 0, 4, kFourth, 2},
        {"noisy original, tonal source, quiet: the offset takes all", 0, 4, kQuiet, 0},
    };
    for (const row& r : rows) {
        tonality t;
        // The smoothing spans three frames; from the third on the level is settled.
        for (int f = 0; f < 4; ++f) t.frame(kInput[r.input], kRegen[r.regen], r.energy);
        EXPECT_EQ(t.level(), r.level) << r.what;
    }
}

TEST(SbrEncInverseFiltering, RegionsHoldWithinOneDecibelOfTheirEdges) {
    // 10.5 dB lies above the input threshold 10, but within 1 dB of it: coming
    // from region 1 the band stays there (level 3 over a tonal source), coming
    // from region 3 it stops in region 2 (level 2).
    tonality up, down;
    for (int f = 0; f < 4; ++f) {
        up.frame(kInput[1], kRegen[4], kLoud);
        down.frame(kInput[3], kRegen[4], kLoud);
    }
    for (int f = 0; f < 4; ++f) {
        up.frame(10.5, kRegen[4], kLoud);
        down.frame(10.5, kRegen[4], kLoud);
    }
    EXPECT_EQ(up.level(), 3);
    EXPECT_EQ(down.level(), 2);
    // Beyond the margin the region changes whichever side it comes from.
    for (int f = 0; f < 4; ++f) up.frame(11.5, kRegen[4], kLoud);
    EXPECT_EQ(up.level(), 2);
}

TEST(SbrEncInverseFiltering, TransientTableWhileATransientIsPending) {
    // A noisy original over a noisy source: level 2 in steady frames, 1 from
    // the transient table. The table follows the pending flag: a transient
    // that lies beyond the frame's end (position + 4 at or past the last
    // border, 16) switches this frame to the transient table and is cleared in
    // the next frame, which codes it; one inside the frame leaves the steady
    // table in use.
    struct row {
        const char* what;
        int position;
        int this_frame, next_frame;
    };
    const row rows[] = {
        {"transient inside the frame", 5, 2, 2},
        {"transient at the last position inside", 11, 2, 2},
        {"transient beyond the frame's end", 12, 1, 2},
        {"transient at the very end", 15, 1, 2},
    };
    for (const row& r : rows) {
        tonality t;
        for (int f = 0; f < 4; ++f) t.frame(kInput[0], kRegen[0], kLoud);
        ASSERT_EQ(t.level(), 2);
        t.frame(kInput[0], kRegen[0], kLoud, 1, r.position);
        EXPECT_EQ(t.level(), r.this_frame) << r.what;
        t.frame(kInput[0], kRegen[0], kLoud);
        EXPECT_EQ(t.level(), r.next_frame) << r.what;
    }
}

// Missing-harmonics detection over quota rows of successive frames: a strong
// line of the original at channel `line` (or none), with the patches' sources
// noisy or carrying the same line.
struct harmonics {
    tonality setup;
    float quota[4][64] = {};
    float energy[4][64] = {};
    // Energies of the line's channel and of every other channel; both 0 (as
    // left) make no channel count as silent.
    float line_energy = 0, other_energy = 0;
    // A second channel carrying the line (its spill into a neighbour), or none.
    int spill = -1;
    float spill_energy = 0;
    uint8_t flags[64] = {};
    int8_t compensation[64] = {};
    int32_t any = 0;
    const uint8_t* high() const { return setup.bands.high_table; }
    int bands() const { return setup.bands.num_high_bands; }
    int band_of(int channel) const {
        for (int b = 0; b < bands(); ++b)
            if (channel >= high()[b] && channel < high()[b + 1]) return b;
        return -1;
    }
    void frame(int line, bool in_source, int flag = 0, int position = 0) {
        std::memcpy(quota[0], quota[2], sizeof quota[0] * 2);
        std::memcpy(energy[0], energy[2], sizeof energy[0] * 2);
        for (int r = 2; r < 4; ++r)
            for (int k = 0; k < 64; ++k) {
                quota[r][k] = 0.1f;
                energy[r][k] = k == line ? line_energy : k == spill ? spill_energy : other_energy;
            }
        if (line >= 0 && spill >= 0)
            for (int r = 2; r < 4; ++r) quota[r][spill] = 1000.0f;
        if (line >= 0) {
            const int src = setup.t.source_map[line];
            for (int r = 2; r < 4; ++r) {
                quota[r][line] = 1000.0f;
                if (in_source && src >= 0) quota[r][src] = 1000.0f;
            }
        }
        sbr_enc_frame_info fi{};
        fi.num_env = 1;
        fi.borders[1] = 16;
        sbr_enc_transient_info ti{position, flag};
        sbr_enc_missing_harmonics_detect(&setup.t.harmonics, quota, energy, setup.t.source_map, &fi, &ti, &any, flags,
                                         high(), bands(), compensation);
    }
    int flagged() const {
        int n = 0;
        for (int b = 0; b < 64; ++b) n += flags[b];
        return n;
    }
};

TEST(SbrEncMissingHarmonics, AToneTheSourcesLackIsAddedFromATransientFrameOnUntilItEnds) {
    harmonics h;
    const int line = (h.high()[0] + h.high()[h.bands()]) / 2;
    const int band = h.band_of(line);
    ASSERT_GE(band, 0);
    ASSERT_GE(h.setup.t.source_map[line], 0);
    // A steady tone: new sinusoids only start where a transient starts a
    // frame, so none is added yet.
    for (int f = 0; f < 4; ++f) h.frame(line, false);
    EXPECT_EQ(h.any, 0);
    EXPECT_EQ(h.flagged(), 0);
    // A transient inside the frame lets it start, in its band only...
    h.frame(line, false, 1, 5);
    EXPECT_EQ(h.any, 1);
    EXPECT_EQ(h.flagged(), 1);
    EXPECT_EQ(h.flags[band], 1);
    // ...it carries on while the tone lasts...
    for (int f = 0; f < 4; ++f) {
        h.frame(line, false);
        EXPECT_EQ(h.flags[band], 1) << f;
        EXPECT_EQ(h.flagged(), 1) << f;
    }
    // ...and stops with it, one frame later: the detection also reads the
    // quota rows of the frame before.
    h.frame(-1, false);
    EXPECT_EQ(h.flags[band], 1);
    h.frame(-1, false);
    EXPECT_EQ(h.any, 0);
    EXPECT_EQ(h.flagged(), 0);
}

TEST(SbrEncMissingHarmonics, AToneThePatchRegeneratesIsNotAdded) {
    harmonics h;
    const int line = (h.high()[0] + h.high()[h.bands()]) / 2;
    for (int f = 0; f < 3; ++f) h.frame(line, true);
    h.frame(line, true, 1, 5);
    for (int f = 0; f < 3; ++f) {
        h.frame(line, true);
        EXPECT_EQ(h.any, 0) << f;
    }
}

TEST(SbrEncMissingHarmonics, ALineOverSilentSourcesIsAddedThoughTheirLeakageLooksAsTonal) {
    // The sources carry the line as well, as the filter bank's leakage of a
    // line above a silent low band does: as predictable as the line, but far
    // weaker. Only sources with a level of their own regenerate it.
    struct row {
        const char* what;
        float source_db;  // below the line
        bool added;
    };
    const row rows[] = {
        {"leakage, 90 dB down", 90, true},
        {"just past the silent limit, 61 dB down", 61, true},
        {"a quiet low band, 50 dB down", 50, false},
        {"a low band as loud as the line", 0, false},
    };
    for (const row& c : rows) {
        harmonics h;
        h.line_energy = 1e12f;
        h.other_energy = h.line_energy * std::pow(10.0f, -c.source_db / 10);
        const int line = (h.high()[0] + h.high()[h.bands()]) / 2;
        const int band = h.band_of(line);
        for (int f = 0; f < 3; ++f) h.frame(line, true);
        h.frame(line, true, 1, 5);
        for (int f = 0; f < 4; ++f) {
            h.frame(line, true);
            EXPECT_EQ(h.flags[band], c.added ? 1 : 0) << c.what << ", frame " << f;
            EXPECT_EQ(h.flagged(), c.added ? 1 : 0) << c.what << ", frame " << f;
        }
    }
}

TEST(SbrEncMissingHarmonics, OverASilentPatchALineStartsWithoutATransient) {
    // No transient anywhere: a line that swells in has none. Where the
    // patches copy nothing, it starts once the coded frame holds it; where
    // they copy a low band of its own, or the line is too faint to matter, it
    // waits for a transient as before.
    struct row {
        const char* what;
        float line_energy, source_db;
        bool added;
    };
    const row rows[] = {
        {"silent sources", 1e12f, 90, true},
        {"a quiet low band", 1e12f, 50, false},
        {"a line below one step of 16-bit samples", 1e3f, 90, false},
    };
    for (const row& c : rows) {
        harmonics h;
        h.line_energy = c.line_energy;
        h.other_energy = c.line_energy * std::pow(10.0f, -c.source_db / 10);
        const int line = (h.high()[0] + h.high()[h.bands()]) / 2;
        const int band = h.band_of(line);
        h.frame(line, true);
        EXPECT_EQ(h.flagged(), 0) << c.what << ": the line is not in the coded frame yet";
        for (int f = 0; f < 4; ++f) {
            h.frame(line, true);
            EXPECT_EQ(h.flags[band], c.added ? 1 : 0) << c.what << ", frame " << f;
            EXPECT_EQ(h.flagged(), c.added ? 1 : 0) << c.what << ", frame " << f;
        }
    }
}

TEST(SbrEncMissingHarmonics, ALineStartedOverASilentPatchGetsOneSinusoidThoughItSpillsOverTheBandEdge) {
    // The line in the top channel of one band and the bottom channel of the
    // next: one sinusoid, in the band that holds more of it.
    for (const bool upper_stronger : {false, true}) {
        harmonics h;
        const int b = h.bands() / 2;
        const int line = h.high()[b + 1] - 1;
        h.spill = line + 1;
        h.line_energy = upper_stronger ? 1e11f : 1e12f;
        h.spill_energy = upper_stronger ? 1e12f : 1e11f;
        h.other_energy = 1e3f;
        for (int f = 0; f < 4; ++f) h.frame(line, true);
        EXPECT_EQ(h.flagged(), 1) << upper_stronger;
        EXPECT_EQ(h.flags[upper_stronger ? b + 1 : b], 1) << upper_stronger;
    }
}

}  // namespace
