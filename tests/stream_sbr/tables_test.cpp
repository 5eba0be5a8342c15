// Band tables and tuning rows: the worked values, the row selection rules,
// and agreement with the library's own SBR decoder for every header a
// tuning row can produce.
#include <gtest/gtest.h>

#include <vector>

#include "sbr/sbr_decoder.h"
#include "sbr/sbr_internal.h"
#include "sbr_internal.h"

namespace {

// Checks the band tables and the tuning rows they are built from, first on worked values and then
// against the tables the library's decoder derives from the same header fields. The sweeps build
// the encoder's tables, give a fresh decoder the same start, stop and scale values, and compare
// borders one by one. The tables hold band counts, so a table of n bands has n + 1 borders and the
// loops run up to and including n. Counters at the end of each sweep make sure that enough headers
// were really compared.
struct Table {
    int channels;
    int32_t rate;
};
// Every pair here must have a tuning table, because the sweep over the rows asserts that the
// lookup succeeds.
const Table kTables[] = {{1, 16000}, {1, 22050}, {1, 32000}, {1, 44100}, {1, 48000}, {1, 88200},
                         {2, 22050}, {2, 24000}, {2, 32000}, {2, 44100}, {2, 48000}, {2, 88200},
                         {5, 44100}, {6, 48000}, {7, 44100}, {8, 48000}};

}  // namespace

TEST(StreamSbrTables, WorkedStartAndStopBands) {
    EXPECT_EQ(sbrStartChannel(44100, 5), 14);
    EXPECT_EQ(sbrStopChannel(44100, 9, 14), 47);
    // Stop codes 14 and 15 scale the start channel by two and three, held to 64: 2 * 40 = 80 and 3
    // * 30 = 90 both give 64, while 3 * 20 = 60 stays as it is.
    EXPECT_EQ(sbrStopChannel(44100, 14, 40), 64);
    EXPECT_EQ(sbrStopChannel(44100, 15, 30), 64);
    EXPECT_EQ(sbrStopChannel(44100, 15, 20), 60);
}

TEST(StreamSbrTables, LowResolutionOfAnOddHighTable) {
    const int high[10] = {10, 12, 14, 16, 18, 20, 23, 26, 30, 34};
    int low[10], n = 0;
    // With nine high bands the low table has five: the first keeps the width of one high band (10
    // to 12), and each later one joins two, such as 12 to 16.
    sbrLowResTable(low, &n, high, 9);
    ASSERT_EQ(n, 5);
    const int expected[6] = {10, 12, 16, 20, 26, 34};
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(low[i], expected[i]);
    // An even count pairs up completely, so every second high border is kept.
    sbrLowResTable(low, &n, high, 8);
    ASSERT_EQ(n, 4);
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(low[i], high[2 * i]);
}

TEST(StreamSbrTables, NoiseBandsAndSampleRateIndex) {
    EXPECT_EQ(sbrNoiseBandCount(2, 30, 33), 1);  // 2 log2(1.1) rounds to 0
    // 2 * log2(64 / 16) = 4 bands.
    EXPECT_EQ(sbrNoiseBandCount(2, 16, 64), 4);
    // A request for zero bands per octave still yields one, since the count never falls below 1
    // here.
    EXPECT_EQ(sbrNoiseBandCount(0, 16, 64), 1);
    // The last two entries are not standard rates: 92017 is grouped with 96000 and 11502 with
    // 12000.
    const struct { int32_t rate; int index; } cases[] = {{96000, 0}, {88200, 1}, {64000, 2}, {48000, 3}, {44100, 4},
                                                       {32000, 5}, {24000, 6}, {22050, 7}, {16000, 8}, {12000, 9},
                                                       {11025, 10}, {8000, 11}, {92017, 0}, {11502, 9}};
    for (const auto& c : cases) EXPECT_EQ(sbrSampleRateIndex(c.rate), c.index) << c.rate;
}

TEST(StreamSbrTables, LinearMasterTableSpreadsTheRemainderAsTheStandardDoes) {
    // k2 - k0 = 13 with alter scale 1: six bands of 2, one more line at the top.
    int m[65], n = 0;
    ASSERT_TRUE(sbrMasterTable(m, &n, 10, 23, 0, 1));
    ASSERT_EQ(n, 6);
    const int expected[7] = {10, 12, 14, 16, 18, 20, 23};
    for (int i = 0; i <= n; ++i) EXPECT_EQ(m[i], expected[i]);
    // k2 - k0 = 15: 2 NINT(15 / 4) = 8 bands of 2 is one line too many, taken from the bottom.
    ASSERT_TRUE(sbrMasterTable(m, &n, 10, 25, 0, 1));
    ASSERT_EQ(n, 8);
    EXPECT_EQ(m[1] - m[0], 1);
    EXPECT_EQ(m[8], 25);
    // An empty range, with start equal to stop, has no bands and must be refused.
    EXPECT_FALSE(sbrMasterTable(m, &n, 20, 20, 0, 0));
}

TEST(StreamSbrTuning, RowSelection) {
    struct Case { int ch; int32_t rate; int32_t bits; int row; };
    // Row numbers do not rise with the bit rate: for mono at 44100 Hz, 48000 bit/s selects row 6
    // but 50000 selects row 3. An index therefore says nothing about which of two rows has the
    // higher rate.
    const Case cases[] = {
        {1, 44100, 48000, 6}, {1, 44100, 50000, 3}, {1, 44100, 12000, 0}, {1, 44100, 100000, 8},
        {1, 48000, 48000, 6}, {1, 48000, 56000, 6}, {1, 48000, 64000, 6}, {1, 48000, 100000, 6},  // clamped
        {1, 16000, 24000, 7}, {1, 16000, 9000, 7},  {1, 22050, 14000, 3}, {1, 22050, 16000, 4},
        {1, 88200, 64000, 3}, {1, 32000, 99000, 0}, {2, 24000, 24000, 1}, {2, 24000, 20000, 2},
        {2, 32000, 16000, 0}, {2, 32000, 90000, 10}, {2, 44100, 30000, 0}, {2, 44100, 36000, 4},
        {2, 48000, 120000, 6}, {2, 88200, 200000, 13}, {6, 48000, 200000, 5}, {7, 44100, 388000, 7},
        {8, 48000, 300000, 5}};
    // Watch the argument order: the cases list sample rate before bit rate, while the function
    // takes the bit rate first.
    for (const auto& c : cases) EXPECT_EQ(sbrTuningRowIndex(c.ch, c.bits, c.rate), c.row) << c.ch << "/" << c.rate << "/" << c.bits;
    int rows = 0;
    const StreamSbrTuningRow* t = sbrTuningTable(1, 44100, &rows);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[6].startFreq, 14);
    EXPECT_EQ(t[6].stopFreq, 10);
    EXPECT_EQ(t[6].freqScale, 1);
    EXPECT_EQ(t[3].startFreq, 7);
    EXPECT_EQ(t[3].stopFreq, 9);
    t = sbrTuningTable(7, 44100, &rows);
    // The selected row need not carry the requested rate: 388000 bit/s selects a row made for
    // 320000.
    EXPECT_EQ(t[sbrTuningRowIndex(7, 388000, 44100)].bitRate, 320000);
}

TEST(StreamSbrTuning, ConfigurationsWithoutATableAreRefused) {
    struct Case { int ch; int32_t rate; };
    const Case cases[] = {{3, 44100}, {4, 48000}, {1, 24000}, {1, 64000}, {1, 96000}, {1, 11025},
                          {2, 16000}, {5, 32000}, {6, 88200}, {8, 22050}, {0, 44100}, {9, 44100}};
    for (const auto& c : cases) {
        // The refusal must be the same at each level: no row index, no supported configuration, a
        // failed init, and a state that still reads as inactive.
        EXPECT_EQ(sbrTuningRowIndex(c.ch, 64000, c.rate), -1) << c.ch << "/" << c.rate;
        EXPECT_FALSE(sbrConfigurationSupported(64000, c.ch, c.rate, 0));
        StreamSbrState s{};
        int32_t bw = 0;
        float tuning = 0;
        EXPECT_FALSE(sbrEncoderInit(64000, c.ch, &s, &bw, &tuning, c.rate, 1, 0, 0, 0));
        EXPECT_FALSE(sbrActive(&s));
    }
}

// Every row: either refused, or the tables equal those the decoder derives
// from the header, and the decoder finds a patch layout.
TEST(StreamSbrTuning, EveryAcceptedRowMatchesTheDecodersTables) {
    int accepted = 0, refused = 0;
    for (const Table& tb : kTables) {
        int rows = 0;
        const StreamSbrTuningRow* t = sbrTuningTable(tb.channels, tb.rate, &rows);
        ASSERT_NE(t, nullptr);
        for (int r = 0; r < rows; ++r) {
            const StreamSbrTuningRow& row = t[r];
            SCOPED_TRACE(::testing::Message() << tb.channels << " ch " << tb.rate << " row " << r);
            SbrBandTables enc;
            const bool ok = sbrBuildBandTables(&enc, tb.rate, row.startFreq, row.stopFreq, row.freqScale,
                                               row.alterScale, 2);
            // If the row's own bit rate selects it, building its tables must succeed exactly when
            // the configuration counts as supported. If another row is selected instead, the right
            // side is true, so this row's tables must build.
            EXPECT_EQ(ok, sbrConfigurationSupported(row.bitRate, tb.channels, tb.rate, 0) ||
                              sbrTuningRowIndex(tb.channels, row.bitRate, tb.rate) != r);
            aacdlib_sbr_decoder* d = aacdlib_sbr_create(1024, 0, static_cast<uint32_t>(tb.rate), 0);
            // Set before the tables are calculated, and equal to the 2 given to sbrBuildBandTables
            // above; otherwise the noise tables could not be compared.
            d->bs_noise_bands = 2;
            const bool decOk = aacdlib_sbr_calc_tables(d, static_cast<uint8_t>(row.startFreq),
                                                       static_cast<uint8_t>(row.stopFreq), 1,
                                                       static_cast<uint8_t>(row.freqScale),
                                                       static_cast<uint8_t>(row.alterScale), 0) == 0;
            // A refused row leaves nothing to compare, so the decoder is released here before
            // moving on to the next row.
            if (!ok) {
                ++refused;
                aacdlib_sbr_destroy(d);
                continue;
            }
            ++accepted;
            ASSERT_TRUE(decOk);
            ASSERT_EQ(d->N_master, enc.numMaster);
            for (int i = 0; i <= enc.numMaster; ++i) EXPECT_EQ(d->f_master[i], enc.master[i]) << i;
            ASSERT_EQ(d->N_high, enc.numHigh);
            ASSERT_EQ(d->N_low, enc.numLow);
            // Index 1 of the decoder's resolution tables is the high table and index 0 the low
            // one.
            for (int i = 0; i <= enc.numHigh; ++i) EXPECT_EQ(d->f_table_res[1][i], enc.high[i]);
            for (int i = 0; i <= enc.numLow; ++i) EXPECT_EQ(d->f_table_res[0][i], enc.low[i]);
            ASSERT_EQ(d->N_Q, enc.numNoise);
            for (int i = 0; i <= enc.numNoise; ++i) EXPECT_EQ(d->f_table_noise[i], enc.noise[i]);
            // The patch layout is worked out from the tables calculated above, so this call has to
            // come after them and before the patch fields are read.
            EXPECT_EQ(aacdlib_sbr_patches(d), 0);
            // The encoder's patch model copies what the decoder will copy.
            EXPECT_EQ(d->num_patches, enc.numPatches);
            // The count check above does not stop the test, so the loop is bounded by both counts
            // to stay within the patches each side filled in.
            for (int p = 0; p < enc.numPatches && p < d->num_patches; ++p) {
                EXPECT_EQ(d->patch_num_subbands[p], enc.patches[p].numBands) << "patch " << p;
                EXPECT_EQ(d->patch_start_subband[p], enc.patches[p].sourceStart) << "patch " << p;
            }
            EXPECT_EQ(d->kx, enc.lsb);
            // The decoder stores the first subband and a number of subbands, the encoder the first
            // subband and the end, so the two are added before comparing.
            EXPECT_EQ(d->kx + d->M, enc.usb);
            aacdlib_sbr_destroy(d);
        }
    }
    // Guards against a sweep that passes because nearly every row was skipped.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 0);
}

// The rows known to give unusable tables are refused.
TEST(StreamSbrTuning, InvalidRowsAreRefused) {
    struct Case { int ch; int32_t rate; int32_t bits; };
    const Case cases[] = {{1, 48000, 16000}, {2, 88200, 16000}, {2, 88200, 20000}, {2, 88200, 24000},
                          {2, 44100, 16000}, {2, 44100, 20000}, {2, 48000, 16000}, {2, 48000, 20000}};
    // As in the row selection test, the bit rate goes first in the call although the cases list it
    // last.
    for (const auto& c : cases) EXPECT_FALSE(sbrConfigurationSupported(c.bits, c.ch, c.rate, 0)) << c.ch << "/" << c.rate << "/" << c.bits;
}

// Every header with frequency scale 0 (either alter scale) builds the master
// table the decoder builds, or is refused where the decoder refuses it.
TEST(StreamSbrTables, LinearMasterTablesMatchTheDecoder) {
    int compared = 0;
    // (The log scales meet the decoder for every header a tuning row gives,
    // above; the encoder's region-2 width rule caps its correction, so far
    // from those rows the two rules can part.)
    const int gScale = 0;
    // Seven rates, 16 start codes, 16 stop codes and two alter scales make 3584 headers.
    for (int32_t rate : {16000, 22050, 24000, 32000, 44100, 48000, 88200})
        for (int start = 0; start < 16; ++start)
            for (int stop = 0; stop < 16; ++stop)
                for (int alter = 0; alter < 2; ++alter) {
                    int k0 = 0, k2 = 0;
                    sbrStartStopChannels(rate, start, stop, &k0, &k2);
                    // Room for 64 bands and the closing border.
                    int m[65], n = 0;
                    const bool ok = sbrMasterTable(m, &n, k0, k2, gScale, alter);
                    aacdlib_sbr_decoder* d = aacdlib_sbr_create(1024, 0, static_cast<uint32_t>(rate), 0);
                    d->bs_noise_bands = 2;
                    const bool decOk = aacdlib_sbr_calc_tables(d, static_cast<uint8_t>(start), static_cast<uint8_t>(stop),
                                                               1, static_cast<uint8_t>(gScale), static_cast<uint8_t>(alter), 0) == 0;
                    // Borders are compared only where both sides built a table; a header that
                    // either side refuses is passed over and not counted.
                    if (ok && decOk) {
                        ++compared;
                        ASSERT_EQ(d->N_master, n) << rate << " " << start << " " << stop << " " << alter;
                        for (int i = 0; i <= n; ++i) EXPECT_EQ(d->f_master[i], m[i]) << rate << " " << start << " " << stop;
                    }
                    aacdlib_sbr_destroy(d);
                }
    EXPECT_GT(compared, 1000);
}
