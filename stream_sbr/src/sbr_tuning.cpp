// Tuning tables of the stream encoder's SBR tools, by channel count and SBR
// rate, and the row selection by bit rate.
#include <iterator>

#include "sbr_internal.h"

namespace {

// Missing-harmonics thresholds T0..T7.
constexpr float kA[8] = {25.0f, 1.26f, 15.0f, 1.26f, 0.3f, 0.1f, 0.3f, 0.5f};
// Positions as missingHarmonicsDetect reads them: T0, T1 and T7 are ceiling, floor and decay of
// the ratio threshold; T2, T3 and T6 the same for the quota threshold; T4 is the least source
// flatness and T5 the greatest original flatness for a new tone.
constexpr float kB[8] = {10.0f, 1.26f, 7.0f, 1.3f, 0.35f, 0.25f, 0.1f, 0.5f};
constexpr float kC[8] = {12.0f, 1.26f, 12.0f, 1.22f, 0.25f, 0.1f, 0.3f, 0.5f};
constexpr float kD[8] = {23.0f, 1.26f, 20.0f, 1.34f, 0.1f, 0.05f, 0.3f, 0.5f};
constexpr float kE[8] = {29.0f, 1.26f, 11.0f, 1.22f, 0.1f, 0.05f, 0.4f, 0.6f};
constexpr float kF[8] = {19.0f, 1.26f, 10.0f, 1.34f, 0.1f, 0.1f, 0.45f, 0.6f};
// The decay of 0.25 lets a held tone fall further than in the other sets: a ratio guide of 20
// lowers the threshold to 5, where a decay of 0.5 would leave it at 10.
constexpr float kG[8] = {13.0f, 1.34f, 7.0f, 1.26f, 0.2f, 0.15f, 0.25f, 0.25f};
// With a decay of 0.05 the floor mostly decides: a quota guide of 24 gives 1.2, which is raised to
// 1.26.
constexpr float kH[8] = {24.0f, 1.26f, 24.0f, 1.26f, 0.45f, 0.05f, 0.05f, 0.6f};
constexpr float kI[8] = {12.0f, 1.26f, 15.0f, 1.34f, 0.15f, 0.25f, 0.45f, 0.55f};
constexpr float kJ[8] = {17.0f, 1.26f, 15.0f, 1.28f, 0.1f, 0.1f, 0.3f, 0.7f};
constexpr float kK[8] = {22.0f, 1.26f, 8.0f, 1.28f, 0.4f, 0.1f, 0.3f, 0.5f};

// Takes the bit rate in kbit/s and stores bit/s. Rows that leave out the last arguments get 13000,
// 0.9 and the thresholds kA.
constexpr StreamSbrTuningRow R(int kbps, int start, int stop, int amp, float core, int coupling, int scale,
                               int alter, int ps, float thr = 13000.0f, float factor = 0.9f,
                               const float* mh = kA) {
    return {kbps * 1000, start, stop, amp, core, coupling, scale, alter, ps, thr, factor, mh};
}

// Row order is part of the contract in this and the following tables, as selectRow returns
// positions. Inserting or moving a row means changing its numbers too.
constexpr StreamSbrTuningRow kMono16[] = {
    R(6, 4, 12, 1, 8, 0, 2, 1, 0),  R(8, 4, 8, 1, 8, 0, 2, 1, 0),   R(10, 4, 8, 1, 8, 0, 2, 1, 0),
    R(12, 12, 13, 1, 8, 0, 2, 1, 0), R(14, 12, 9, 0, 8, 0, 2, 1, 0), R(16, 12, 9, 0, 8, 0, 2, 1, 0),
    R(20, 12, 11, 0, 8, 0, 2, 1, 1), R(24, 12, 12, 0, 8, 0, 2, 1, 1)};
// Row 3, for 14 kbit/s, is also where selectRow sends bit rates it does not list.
constexpr StreamSbrTuningRow kMono22[] = {
    R(8, 4, 7, 1, 8, 0, 2, 1, 0),   R(10, 4, 8, 1, 8, 0, 2, 1, 0), R(12, 12, 13, 1, 8, 0, 2, 1, 0),
    R(14, 12, 9, 1, 8, 0, 2, 1, 0), R(16, 12, 9, 0, 8, 0, 2, 1, 0), R(20, 12, 11, 0, 8, 0, 2, 1, 1)};
constexpr StreamSbrTuningRow kMono32[] = {R(16, 4, 7, 1, 8, 0, 2, 1, 0)};
constexpr StreamSbrTuningRow kMono44[] = {
    R(16, 2, 7, 1, 8, 0, 2, 1, 0),  R(20, 4, 8, 1, 8, 0, 2, 1, 0),  R(24, 6, 8, 1, 8, 0, 2, 1, 1),
    R(28, 7, 9, 1, 8, 0, 2, 1, 1),  R(32, 10, 9, 0, 8, 0, 2, 1, 1, 11750, 1.2f),
    R(40, 13, 9, 0, 8, 0, 1, 1, 1), R(48, 14, 10, 0, 8, 0, 1, 1, 1, 9000),
    R(56, 14, 10, 0, 8, 0, 1, 1, 1), R(64, 15, 13, 0, 8, 0, 1, 1, 1)};
// Seven rows against nine at 44.1 kHz, so results 7 and 8 of the shared rule are cut to row 6 in
// sbrTuningRowIndex.
constexpr StreamSbrTuningRow kMono48[] = {
    R(16, 2, 7, 1, 8, 0, 2, 1, 0),   R(20, 4, 8, 1, 8, 0, 2, 1, 0),  R(24, 7, 8, 1, 8, 0, 2, 1, 0),
    R(28, 7, 9, 1, 8, 0, 2, 1, 1),   R(32, 10, 9, 0, 8, 0, 2, 1, 1), R(40, 12, 11, 0, 8, 0, 1, 1, 1),
    R(48, 14, 11, 0, 8, 0, 1, 1, 1)};
// Bit rates that selectRow does not list, 64 kbit/s among them, end at row 3, the 64 kbit/s row.
constexpr StreamSbrTuningRow kMono88[] = {
    R(40, 9, 4, 1, 8, 0, 1, 1, 1),  R(48, 9, 5, 1, 5, 0, 1, 1, 1),  R(56, 9, 6, 1, 5, 0, 1, 1, 2),
    R(64, 11, 6, 1, 5, 0, 1, 1, 2), R(72, 11, 6, 0, 5, 0, 1, 1, 1), R(80, 12, 6, 0, 5, 0, 1, 1, 1),
    R(96, 13, 6, 0, 5, 0, 1, 1, 1)};
constexpr StreamSbrTuningRow kStereo22[] = {R(6, 3, 11, 1, 16, 1, 2, 1, 0)};
constexpr StreamSbrTuningRow kStereo24[] = {R(16, 3, 11, 1, 16, 1, 2, 1, 0), R(20, 4, 11, 1, 16, 1, 2, 1, 0),
                                            R(24, 5, 11, 0, 16, 1, 2, 1, 0)};
// Eleven rows: 20 to 80 kbit/s are matched as rows 1 to 9, while 96 is reached through the
// fallback to row 10.
constexpr StreamSbrTuningRow kStereo32[] = {
    R(16, 4, 8, 1, 16, 1, 2, 1, 0),   R(20, 4, 9, 1, 16, 1, 2, 1, 0),   R(24, 4, 9, 1, 16, 1, 2, 1, 0),
    R(28, 5, 10, 1, 16, 1, 2, 1, 0),  R(32, 12, 12, 1, 16, 1, 2, 1, 0), R(40, 14, 12, 1, 16, 1, 2, 1, 0),
    R(48, 15, 12, 0, 16, 1, 1, 1, 0), R(56, 15, 12, 0, 16, 0, 1, 1, 0), R(64, 15, 12, 0, 16, 0, 1, 1, 0),
    R(80, 15, 12, 0, 16, 0, 1, 1, 0), R(96, 15, 12, 0, 16, 0, 1, 1, 0)};
// Must list the same bit rates in the same order as kStereo48, because one branch of selectRow
// serves both.
constexpr StreamSbrTuningRow kStereo44[] = {
    R(16, 0, 5, 1, 16, 1, 2, 1, 0),
    R(20, 1, 6, 1, 16, 1, 2, 1, 0),
    R(24, 5, 7, 1, 16, 1, 2, 1, 0),
    R(28, 6, 8, 1, 16, 1, 2, 1, 0),
    R(32, 7, 8, 1, 16, 1, 2, 1, 0, 13000, 0.9f, kB),
    R(40, 10, 9, 1, 16, 1, 2, 1, 0, 13000, 0.9f, kC),
    R(48, 12, 9, 1, 12, 1, 1, 1, 0, 11750, 1.2f, kD),
    R(56, 13, 10, 0, 12, 1, 1, 1, 0, 13000, 0.9f, kE),
    R(64, 14, 10, 0, 12, 0, 1, 1, 0, 9750, 1.15f, kE),
    R(72, 14, 10, 0, 12, 0, 1, 1, 0, 13000, 0.9f, kE),
    R(80, 14, 10, 0, 8, 0, 1, 1, 0, 13000, 0.9f, kF),
    R(96, 14, 12, 0, 5, 0, 1, 1, 0, 13000, 0.9f, kF)};
constexpr StreamSbrTuningRow kStereo48[] = {
    R(16, 0, 5, 1, 16, 1, 2, 1, 0),
    R(20, 1, 6, 1, 16, 1, 2, 1, 0),
    R(24, 5, 7, 1, 16, 1, 2, 1, 0),
    R(28, 6, 8, 1, 16, 1, 2, 1, 0),
    R(32, 7, 8, 1, 16, 1, 2, 1, 0, 13000, 0.9f, kG),
    R(40, 10, 8, 1, 16, 1, 2, 1, 0, 13000, 0.9f, kH),
    R(48, 12, 9, 1, 15, 1, 2, 1, 0, 6750, 1.2f, kI),
    R(56, 13, 9, 0, 12, 1, 1, 1, 0, 13000, 0.9f, kJ),
    R(64, 13, 9, 0, 12, 0, 1, 1, 0, 10250, 1.2f, kJ),
    R(72, 13, 9, 0, 12, 0, 1, 1, 0, 10250, 1.2f, kJ),
    R(80, 14, 10, 0, 8, 0, 1, 1, 0, 6250, 1.2f, kK),
    R(96, 14, 10, 0, 5, 0, 1, 1, 0, 13000, 0.9f, kK)};
constexpr StreamSbrTuningRow kStereo88[] = {
    R(16, 0, 5, 1, 16, 1, 2, 1, 0),  R(20, 1, 6, 1, 16, 1, 2, 1, 0),   R(24, 5, 7, 1, 16, 1, 2, 1, 0),
    R(28, 6, 8, 1, 16, 1, 2, 1, 0),  R(32, 7, 8, 1, 16, 1, 2, 1, 0),   R(40, 10, 8, 1, 16, 1, 2, 1, 0),
    R(48, 12, 9, 1, 15, 1, 2, 1, 0), R(56, 9, 5, 0, 12, 1, 2, 1, 0),   R(64, 9, 5, 0, 12.1f, 1, 2, 1, 0),
    R(72, 9, 5, 0, 8, 1, 1, 1, 0),   R(80, 10, 5, 0, 8, 0, 1, 1, 0),   R(96, 11, 6, 0, 5, 0, 1, 1, 0),
    R(112, 12, 6, 0, 4, 0, 1, 1, 0), R(128, 13, 6, 0, 4, 0, 1, 1, 0)};
// Row 5, for 192 kbit/s, doubles as the default for six-channel rates without a match. kSix48 has
// to keep the same order.
constexpr StreamSbrTuningRow kSix44[] = {
    R(96, 7, 8, 1, 16, 1, 2, 1, 0),   R(112, 10, 8, 1, 16, 1, 2, 1, 0), R(128, 12, 9, 1, 16, 0, 2, 1, 0),
    R(144, 13, 10, 1, 12, 1, 2, 1, 0), R(160, 13, 10, 1, 12, 1, 1, 1, 0), R(192, 14, 12, 0, 12, 0, 2, 1, 0),
    R(225, 14, 12, 0, 12, 0, 1, 1, 0), R(256, 15, 12, 0, 8, 0, 1, 1, 0)};
constexpr StreamSbrTuningRow kSix48[] = {
    R(96, 7, 8, 1, 16, 1, 2, 1, 0, 9750, 1.15f),   R(112, 10, 8, 1, 16, 1, 2, 1, 0, 9750, 1.15f),
    R(128, 12, 8, 1, 15, 1, 2, 1, 0, 9750, 1.15f), R(144, 12, 8, 1, 15, 1, 2, 1, 0, 9750, 1.15f),
    R(160, 13, 10, 1, 12, 1, 1, 1, 0, 9750, 1.15f), R(192, 13, 11, 0, 12, 0, 1, 1, 0, 9750, 1.15f),
    R(225, 15, 12, 0, 8, 0, 1, 1, 0, 9750, 1.15f), R(256, 15, 12, 0, 8, 0, 1, 1, 0, 9750, 1.15f)};
// Here the default row 5 stands for 256 kbit/s; kEight48 shares the rule and so the order.
constexpr StreamSbrTuningRow kEight44[] = {
    R(128, 7, 8, 1, 0, 1, 2, 1, 0, 9750, 1.15f),    R(144, 10, 8, 1, 16, 1, 2, 1, 0, 9750, 1.15f),
    R(160, 12, 9, 1, 16, 0, 2, 1, 0, 9750, 1.15f),  R(192, 13, 10, 1, 12, 1, 2, 1, 0, 9750, 1.15f),
    R(224, 13, 10, 1, 12, 1, 1, 1, 0, 9750, 1.15f), R(256, 14, 12, 1, 12, 0, 2, 1, 0, 9750, 1.15f),
    R(288, 14, 12, 0, 12, 0, 1, 1, 0, 9750, 1.15f), R(320, 15, 12, 0, 8, 0, 1, 1, 0, 9750, 1.15f)};
constexpr StreamSbrTuningRow kEight48[] = {
    R(128, 7, 8, 1, 16, 1, 2, 1, 0, 9750, 1.15f),   R(144, 10, 8, 1, 16, 1, 2, 1, 0, 9750, 1.15f),
    R(160, 12, 8, 1, 15, 1, 2, 1, 0, 9750, 1.15f),  R(192, 12, 8, 0, 15, 1, 2, 1, 0, 9750, 1.15f),
    R(224, 13, 10, 1, 12, 1, 1, 1, 0, 9750, 1.15f), R(256, 13, 11, 0, 12, 0, 1, 1, 0, 9750, 1.15f),
    R(288, 15, 12, 0, 8, 0, 1, 1, 0, 9750, 1.15f),  R(320, 15, 12, 0, 8, 0, 1, 1, 0, 9750, 1.15f)};

struct TableEntry {
    int minChannels, maxChannels;
    int32_t rate;
    const StreamSbrTuningRow* rows;
    int count;
};
// Takes the row count from the array itself, so adding a row cannot leave a stale count behind.
#define T(lo, hi, rate, t) {lo, hi, rate, t, static_cast<int>(std::size(t))}
// The channel ranges do not overlap for a given rate, so at most one entry matches. Three and four
// channels have no entry.
constexpr TableEntry kTables[] = {
    T(1, 1, 16000, kMono16),   T(1, 1, 22050, kMono22),   T(1, 1, 32000, kMono32),
    T(1, 1, 44100, kMono44),   T(1, 1, 48000, kMono48),   T(1, 1, 88200, kMono88),
    T(2, 2, 22050, kStereo22), T(2, 2, 24000, kStereo24), T(2, 2, 32000, kStereo32),
    T(2, 2, 44100, kStereo44), T(2, 2, 48000, kStereo48), T(2, 2, 88200, kStereo88),
    T(5, 6, 44100, kSix44),    T(5, 6, 48000, kSix48),    T(7, 8, 44100, kEight44),
    T(7, 8, 48000, kEight48)};
#undef T

// Index of an exact key among `keys` (row = position + first), else -1.
int exactRow(int32_t bitRate, std::initializer_list<int> keysKbps, int first) {
    // Keys must be in row order. In a list starting 20, 24, 28 with first = 1, a bit rate of 28000
    // gives row 3; 28001 matches nothing and gives -1.
    int row = first;
    for (int k : keysKbps) {
        if (bitRate == k * 1000) return row;
        ++row;
    }
    return -1;
}

// Maps a bit rate to a row by exact match, with fixed fallback rows instead of the nearest one.
// The result is not checked against the table's length; sbrTuningRowIndex does that.
int selectRow(int32_t channels, int32_t b, int32_t rate) {
    int r = -1;
    if (channels == 1) {
        switch (rate) {
        case 16000:
            r = exactRow(b, {6, 8, 10, 12, 14, 16, 20}, 0);
            // Anything off the list, 24 kbit/s included, takes the last row.
            return r >= 0 ? r : 7;
        case 22050:
            if (b == 8000) return 0;
            if (b == 10000) return 1;
            if (b == 12000) return 2;
            if (b == 16000) return 4;
            if (b == 20000) return 5;
            return 3;
        case 32000: return 0;
        case 44100:
        case 48000:
            r = exactRow(b, {16, 20, 24, 28, 32, 40, 48, 56, 64}, 0);
            if (r >= 0) return r;
            // Off the list, 30000 falls to row 3, the 28 kbit/s row, and 70000 to row 8, which the
            // 48 kHz table does not have.
            return b <= 16000 ? 0 : b <= 56000 ? 3 : 8;
        case 88200:
            if (b == 40000) return 0;
            if (b == 48000) return 1;
            if (b == 56000) return 2;
            if (b == 72000) return 4;
            if (b == 80000) return 5;
            if (b == 96000) return 6;
            return 3;
        default: return 0;
        }
    }
    if (channels == 2) {
        switch (rate) {
        case 22050: return 0;
        case 24000:
            if (b == 24000) return 1;
            return b <= 16000 ? 0 : 2;
        case 32000:
            r = exactRow(b, {20, 24, 28, 32, 40, 48, 56, 64, 80}, 1);
            return r >= 0 ? r : b <= 16000 ? 0 : 10;
        case 44100:
        case 48000:
            r = exactRow(b, {20, 24, 28, 32, 40, 48, 56, 64, 72, 80, 96}, 1);
            // Unlisted rates go by range: 18000 to row 0, 36000 to row 4 for 32 kbit/s, and 128000
            // to row 6 for 48 kbit/s.
            return r >= 0 ? r : b < 32000 ? 0 : b <= 96000 ? 4 : 6;
        case 88200:
            r = exactRow(b, {20, 24, 28, 32, 40, 48, 56, 64, 72, 80, 96, 112, 128}, 1);
            // Differs from the rule above at the top: more than 128 kbit/s takes the last row, 13.
            return r >= 0 ? r : b < 32000 ? 0 : b <= 128000 ? 4 : 13;
        default: return 0;
        }
    }
    if (channels == 5 || channels == 6) {
        if (b == 96000) return 0;
        if (b == 112000) return 1;
        if (b == 128000) return 2;
        if (b == 144000) return 3;
        if (b == 160000) return 4;
        if (b == 225000) return 6;
        if (b == 256000) return 7;
        return 5;
    }
    if (channels == 7 || channels == 8) {
        if (b == 128000) return 0;
        if (b == 144000) return 1;
        if (b == 160000) return 2;
        if (b == 192000) return 3;
        if (b == 224000) return 4;
        if (b == 288000) return 6;
        if (b == 320000 || b == 388000) return 7;
        return 5;
    }
    // Not reached through sbrTuningRowIndex, which has already returned -1 for channel counts
    // without a table.
    return 0;
}

}  // namespace

// The rate has to match exactly. The result points to constant static data that the caller must
// not free; rows may be null, and is set to 0 when no table fits.
const StreamSbrTuningRow* sbrTuningTable(int32_t channels, int32_t sbrRate, int* rows) {
    for (const TableEntry& t : kTables)
        if (channels >= t.minChannels && channels <= t.maxChannels && sbrRate == t.rate) {
            if (rows) *rows = t.count;
            return t.rows;
        }
    if (rows) *rows = 0;
    return nullptr;
}

// Returns -1 if there is no table for the channels and SBR rate, so test for that before using the
// result as an index into sbrTuningTable's rows.
int sbrTuningRowIndex(int32_t channels, int32_t totalBitRate, int32_t sbrRate) {
    int rows = 0;
    if (!sbrTuningTable(channels, sbrRate, &rows)) return -1;
    // The mono 48 kHz table is shorter than the rule it shares with 44.1 kHz.
    const int r = selectRow(channels, totalBitRate, sbrRate);
    // Mono at 48 kHz and 64000 bit/s selects row 8 of a seven-row table and gets row 6, the 48
    // kbit/s one.
    return r < rows ? r : rows - 1;
}
