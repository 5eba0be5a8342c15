// The opens: engine choice, the codec library's setup record (recorded by the
// stand-in codec library), and the own engine's configuration.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <string>

#include "engine/engine_core.h"
#include "fake_velacodec.h"
#include "state.h"
#include "talvia_binding.h"
#include "test_support/process.h"
#include "test_support/wav.h"
#include "stream_test_support.h"
#include "test_support/system.h"
#include "velastream.h"

using stream_test::settings;

namespace {

// One open and what the codec library must have been told by it. A kbps of 1 or 999 is a decoy:
// rate modes of 2 and above take their target from the mode, so the row {4, 3, 1, 1, 64000, 1, 4}
// asks for 1 kbit/s and must get 64000 bit/s.
struct CodecCase {
    int32_t profile, rate_mode, kbps;
    uint32_t mode;        // 0 quality, 1 bit rate, 2 streaming bit rate
    uint32_t value;       // bit/s (quality cases: 0)
    // Follows the profile as 4 to 1, 5 to 2 and 6 to 3, except where the extended open rewrites
    // the profile: its rows for modes 7 and up expect 1 for all three profiles.
    uint32_t aot;
    // What the caller's own settings struct holds after the extended open, which writes the
    // profile back. The positional open takes its profile by value, so its test does not look at
    // this field.
    int32_t profile_after;
};

// Owns at most one stream per test through handle. A test that destroys the stream itself must
// then set handle to null or put a newly opened stream in it, because TearDown destroys whatever
// is left there.
class StreamOpen : public ::testing::Test {
protected:
    void SetUp() override {
        stream_test::bind_talvia();
        fake_codec::reset();
    }
    void TearDown() override {
        // Null after a refused open, or when the test has already cleaned up.
        if (handle) {
            aacStreamClose32(handle);
            aacStreamDestroy32(handle);
        }
    }
    // Tests that expect a refusal compare the returned pointer directly and leave this null.
    StreamEncoderState* handle = nullptr;
};

// Compares the record of the latest library open with the case. It reads shared state, so it has
// to run after the open under test and before the next reset. The rate of 44100 Hz and the two
// channels are fixed here because both callers open just that format.
void expect_setup(const CodecCase& c) {
    const aacenc_setup_ex& s = fake_codec::last().setup;
    EXPECT_EQ(s.size, 32u);
    EXPECT_EQ(s.version, 1u);
    EXPECT_EQ(s.setup.sample_rate, 44100u);
    EXPECT_EQ(s.setup.channels, 2u);
    EXPECT_EQ(s.setup.mode, c.mode);
    // The mode says which member of value is meaningful. Quality rows carry 0 as their bit rate,
    // which is not compared; they all expect the same quality of 0.5 whatever the profile.
    if (c.mode == 0) {
        EXPECT_EQ(s.setup.value.quality, 0.5f);
    } else {
        EXPECT_EQ(s.setup.value.bitrate, c.value);
    }
    EXPECT_EQ(s.aot, c.aot);
}

// The extended open: every rate mode with the three profiles of the codec path.
const CodecCase kExtendedCases[] = {
    {4, 0, 128, 2, 128000, 1, 4},  {5, 0, 64, 2, 64000, 2, 5},    {6, 0, 32, 2, 32000, 3, 6},
    {4, 1, 96, 2, 96000, 1, 4},    {5, -1, 48, 2, 48000, 2, 5},   {4, 2, 999, 0, 0, 1, 4},
    {6, 11, 999, 0, 0, 3, 6},      {4, 3, 1, 1, 64000, 1, 4},     {5, 3, 1, 1, 48000, 2, 5},
    {6, 3, 1, 1, 48000, 3, 6},     {4, 4, 1, 1, 80000, 1, 4},     {5, 4, 1, 1, 64000, 2, 5},
    {6, 4, 1, 1, 64000, 3, 6},     {4, 5, 1, 1, 100000, 1, 4},    {5, 5, 1, 1, 80000, 2, 5},
    {6, 5, 1, 1, 80000, 3, 6},     {4, 6, 1, 1, 130000, 1, 4},    {5, 6, 1, 0, 0, 2, 5},
    {6, 6, 1, 0, 0, 3, 6},         {4, 7, 1, 1, 160000, 1, 4},    {5, 7, 1, 1, 160000, 1, 4},
    {6, 7, 1, 1, 160000, 1, 4},    {4, 8, 1, 1, 200000, 1, 4},    {5, 8, 1, 1, 200000, 1, 4},
    {6, 8, 1, 1, 200000, 1, 4},    {4, 9, 1, 1, 260000, 1, 4},    {5, 9, 1, 1, 260000, 1, 4},
    {6, 10, 1, 1, 320000, 1, 4},   {4, 10, 1, 1, 320000, 1, 4},
};

// The positional open: no profile rewrite, so HE jobs above mode 6 keep the defaults.
const CodecCase kPositionalCases[] = {
    {4, 0, 128, 2, 128000, 1, 4}, {5, 0, 64, 2, 64000, 2, 5}, {6, 2, 64, 0, 0, 3, 6},
    {4, 8, 1, 1, 200000, 1, 4},   {5, 8, 1, 0, 0, 2, 5},      {6, 10, 1, 0, 0, 3, 6},
    {5, 4, 1, 1, 64000, 2, 5},
};

}  // namespace

// The parameter comes in through WithParamInterface and not TestWithParam, since StreamOpen
// already derives from ::testing::Test and a second Test base would make the fixture ambiguous.
class CodecPathExtended : public StreamOpen, public ::testing::WithParamInterface<CodecCase> {};

// Checks both results of the extended open: the record handed to the library and the profile
// written back to the caller. With profile 5 and mode 8 the record must ask for 200000 bit/s with
// aot 1, and s.profile must read 4 afterwards.
TEST_P(CodecPathExtended, SetupRecordAndProfile) {
    const CodecCase c = GetParam();
    StreamSettings s = settings(c.profile, c.kbps, c.rate_mode, 44100, 2);
    s.outputFormat = 0;  // raw units, as the plug-in asks: ADTS takes its headers out of the rate
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(fake_codec::last().opened);
    EXPECT_EQ(handle->usesCodecLibrary, 1);
    expect_setup(c);
    // Has to be read after the open, from the same struct that was passed in.
    EXPECT_EQ(s.profile, c.profile_after);
}

INSTANTIATE_TEST_SUITE_P(Modes, CodecPathExtended, ::testing::ValuesIn(kExtendedCases));

class CodecPathPositional : public StreamOpen, public ::testing::WithParamInterface<CodecCase> {};

// Runs the same record check through the positional open, where profile 5 with mode 8 stays as it
// is: the library gets quality mode with aot 2 instead of the 200000 bit/s with aot 1 that the
// extended open asks for.
TEST_P(CodecPathPositional, SetupRecord) {
    const CodecCase c = GetParam();
    handle = aacStreamOpen32(0, 0, 44100, c.kbps, 2, 0, c.rate_mode, c.profile, 0, 0, 0, 9, "", "", 1, 2, 3, 4);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->usesCodecLibrary, 1);
    expect_setup(c);
}

INSTANTIATE_TEST_SUITE_P(Modes, CodecPathPositional, ::testing::ValuesIn(kPositionalCases));

// A constant rate is the stream's: with ADTS the library codes the units at
// the rate less 7 bytes a unit (44100 / 1024 units a second, half with SBR).
TEST_F(StreamOpen, AdtsHeadersComeOutOfTheCodecLibrarysRate) {
    // The header share is cut to whole bits per second before it is subtracted. For profile 4 it
    // is 56 bits * 44100 / 1024 = 2411.7, taken as 2411, so 128000 becomes 125589. For profiles 5
    // and 6 it is 1205.9, taken as 1205, so 64000 becomes 62795. Formats 0 and 1 leave the rate
    // whole.
    const struct {
        int32_t profile, kbps, format;
        uint32_t library_rate;
    } cases[] = {{4, 128, 2, 125589}, {5, 64, 2, 62795}, {6, 32, 2, 30795}, {4, 128, 0, 128000}, {5, 64, 1, 64000}};
    for (const auto& c : cases) {
        // Without this the record would still hold the previous case's setup, and an open that
        // never reached the library could pass on old numbers.
        fake_codec::reset();
        StreamSettings s = settings(c.profile, c.kbps, 0, 44100, 2);
        s.outputFormat = c.format;
        // A local handle, closed and destroyed in each round, because the fixture's handle can
        // hold just one stream until TearDown.
        StreamEncoderState* h = aacStreamOpenEx(&s);
        ASSERT_NE(h, nullptr) << c.profile << " " << c.format;
        EXPECT_EQ(fake_codec::last().setup.setup.value.bitrate, c.library_rate) << c.profile << " " << c.format;
        aacStreamClose32(h);
        aacStreamDestroy32(h);
    }
}

// A job and whether it must go to the codec library. Each row that expects false differs from the
// accepted combination in a single property: the rate, the channel count or the profile.
struct ChoiceCase {
    int32_t profile, rate, channels;
    bool codec_library;
};

class EngineChoice : public StreamOpen, public ::testing::WithParamInterface<ChoiceCase> {};

// Looks at the choice from two sides: the flag in the stream's state, and whether the library's
// open was called at all. A stream that set the flag to 0 but still opened a library encoder would
// fail on the second check.
TEST_P(EngineChoice, OnlyStereo44100WithProfile4To6UsesTheCodecLibrary) {
    const ChoiceCase c = GetParam();
    StreamSettings s = settings(c.profile, 128, 0, c.rate, c.channels);
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->usesCodecLibrary, c.codec_library ? 1 : 0);
    EXPECT_EQ(fake_codec::last().opened, c.codec_library);
}

// 32 and 48 kHz go to the own engine: the codec library codes 44.1 kHz only.
INSTANTIATE_TEST_SUITE_P(Jobs, EngineChoice,
                         ::testing::Values(ChoiceCase{4, 44100, 2, true}, ChoiceCase{5, 44100, 2, true},
                                           ChoiceCase{6, 44100, 2, true}, ChoiceCase{4, 48000, 2, false},
                                           ChoiceCase{5, 32000, 2, false}, ChoiceCase{4, 22050, 2, false},
                                           ChoiceCase{1, 44100, 2, false}, ChoiceCase{4, 44100, 1, false},
                                           ChoiceCase{7, 44100, 2, false}, ChoiceCase{4, 44100, 6, false}));

// The failure is set after SetUp has reset the record and before the open, so it hits exactly this
// open. The caller must get null and not a half-opened stream.
TEST_F(StreamOpen, CodecLibraryFailureFailsTheOpen) {
    fake_codec::last().open_result = 2;
    StreamSettings s = settings(4, 128, 0, 44100, 2);
    EXPECT_EQ(aacStreamOpenEx(&s), nullptr);
}

// Follows one block of 2048 values (1024 per channel) through the codec path: conversion to float,
// a call without a finished unit, a call with one, and then a failure at each of the two library
// calls.
TEST_F(StreamOpen, CodecPathConvertsSamplesAndPassesFramesThrough) {
    StreamSettings s = settings(4, 128, 0, 44100, 2);
    s.outputFormat = 0;  // raw access units, as the plug-in asks
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    std::vector<int16_t> pcm(2048);
    // Chosen so that division by 32768 gives exact floats: -32768 becomes -1.0, 16384 becomes 0.5
    // and 32767 becomes 32767/32768. That is why the checks below can use plain equality. The last
    // index proves that the whole block was converted.
    pcm[0] = -32768;
    pcm[1] = 16384;
    pcm[2047] = 32767;
    uint8_t out[2048];
    int32_t bytes = 0;
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out, 2048, &bytes), 0);
    EXPECT_EQ(bytes, 0);  // no frame ready
    ASSERT_EQ(fake_codec::last().samples.size(), 2048u);
    EXPECT_EQ(fake_codec::last().samples[0], -1.0f);
    EXPECT_EQ(fake_codec::last().samples[1], 0.5f);
    EXPECT_EQ(fake_codec::last().samples[2047], 32767.0f / 32768.0f);
    // Handed out by the next get call. Output is raw here, so the byte count is the unit's own
    // size of 3, with no header added.
    fake_codec::last().next_frame = {1, 2, 3};
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out, 2048, &bytes), 0);
    EXPECT_EQ(bytes, 3);
    EXPECT_EQ(out[2], 3);
    fake_codec::last().add_result = 2;
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out, 2048, &bytes), 1);
    // Cleared so that the following error can come from the get call alone; the add call has to
    // succeed before the get call is reached.
    fake_codec::last().add_result = 0;
    fake_codec::last().get_result = 2;
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out, 2048, &bytes), 1);
}

// The limit is one block, 2048 values for stereo. 2049 is the smallest count that must be refused.
// The buffer really holds 20000 values, so the refusals depend on the count and not on the memory
// behind it.
TEST_F(StreamOpen, CodecPathRefusesMoreSamplesThanABlock) {
    StreamSettings s = settings(4, 128, 0, 44100, 2);
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    std::vector<int16_t> pcm(20000);
    uint8_t out[16];
    // A value that no call here should report, so a refused call that leaves the count untouched
    // is noticed.
    int32_t bytes = 7;
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out, 2049, &bytes), 1);
    EXPECT_EQ(bytes, 0);  // the count is an output, also of a refused call
    bytes = 7;
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out, 20000, &bytes), 1);
    EXPECT_EQ(bytes, 0);
    // The count is checked before anything is handed over, so the library has not seen a part of
    // the refused blocks.
    EXPECT_TRUE(fake_codec::last().add_counts.empty());
    // Fewer samples than a block (none at all here) end the stream, as on the own engine.
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out, -1, &bytes), 2);
    EXPECT_TRUE(fake_codec::last().add_counts.empty());
    // The negative count added no samples but did signal the end of the stream, once.
    EXPECT_EQ(fake_codec::last().eof_calls, 1);
    // Closed here and not in TearDown so that the library's close call can be counted; the null
    // below then keeps TearDown from destroying the stream a second time.
    aacStreamClose32(handle);
    EXPECT_EQ(fake_codec::last().close_calls, 1);
    aacStreamDestroy32(handle);
    handle = nullptr;
}

// Asks for 20000 Hz and must get 15750, so the caller's bandwidth does not stand at this rate. The
// table row is chosen by the rate per channel: 128000 over two channels gives row 64000.
TEST_F(StreamOpen, OwnEngineLcAt128kUsesTheStereoCapAndTheTuningRow) {
    StreamSettings s = settings(1, 128, 0, 44100, 2);
    s.bandwidthHz = 20000;
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->usesCodecLibrary, 0);
    EXPECT_EQ(handle->bandwidth, 15750);
    EXPECT_EQ(handle->upperFrequencyLimit, 16250);
    EXPECT_EQ(handle->targetBitRate, 128000);
    // Integer division: 128000 * 1024 / 44100 is 2972.2, kept as 2972 bits per frame.
    EXPECT_EQ(handle->meanBitsPerFrame, 128000 * 1024 / 44100);
    // Counted in units of 1024 bits. A frame may hold 6 bits per sample and channel, which is 12
    // units for stereo, and the mean frame of 2972 bits takes 2 whole units. That leaves 10 units,
    // 10240 bits, of which the next field is half.
    EXPECT_EQ(handle->maxReservoir, (12 - 2) * 1024);
    EXPECT_EQ(handle->reservoirHalf, 5120);
    // Row 64000 of the CBR table.
    EXPECT_FLOAT_EQ(handle->maskOffsetLongDb, 2.4f);
    EXPECT_FLOAT_EQ(handle->tonalMaskingLongDb, 22.5f);
    EXPECT_FLOAT_EQ(handle->stereoFactorLong, 3.75f);
    EXPECT_FLOAT_EQ(handle->transientRatio, 0.1f);
    EXPECT_EQ(handle->psyFrequencySplit, 6000);
    EXPECT_FLOAT_EQ(handle->peSwitchThreshold, 128.0f);
    EXPECT_EQ(handle->blockSize, 2048);
    // The counter starts two frames below zero; EncodeCallsCountFramesAndEndWithAFlush shows how
    // it runs on from there.
    EXPECT_EQ(handle->frameCounter, -2);
    EXPECT_EQ(handle->sineShortWindows, 0);
    EXPECT_FLOAT_EQ(handle->stereoRatioShort, 1.5848932f);
}

// A requested 2000 Hz is replaced by the value for the rate per channel. After that come the
// limits of the own engine, each broken by one setting while the first stream stays open: the bit
// rate, the sample rate and the channel count.
TEST_F(StreamOpen, OwnEngineAutomaticBandwidthAndRateChecks) {
    StreamSettings s = settings(1, 112, 0, 44100, 2);
    s.bandwidthHz = 2000;
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->bandwidth, 15001);  // 56000 bit/s per channel
    StreamSettings low = settings(1, 5, 0, 44100, 2);
    EXPECT_EQ(aacStreamOpenEx(&low), nullptr);
    // Only 100 Hz away from a supported rate: rates are matched exactly and not rounded to the
    // nearest one.
    StreamSettings odd = settings(1, 64, 0, 44000, 2);
    EXPECT_EQ(aacStreamOpenEx(&odd), nullptr);
    StreamSettings none = settings(1, 64, 0, 44100, 0);
    EXPECT_EQ(aacStreamOpenEx(&none), nullptr);
    StreamSettings many = settings(1, 64, 0, 44100, 9);
    EXPECT_EQ(aacStreamOpenEx(&many), nullptr);
    // Multiplied by 1000 to get bit/s this no longer fits 32 bits, so it must be refused before a
    // wrapped value could look like a valid rate.
    StreamSettings huge = settings(1, 0x7FFFFFFF, 0, 44100, 2);
    EXPECT_EQ(aacStreamOpenEx(&huge), nullptr);
    // 6 bits per sample and channel is the most a frame can carry.
    StreamSettings most = settings(1, 96, 0, 8000, 2);
    StreamEncoderState* full = aacStreamOpenEx(&most);
    ASSERT_NE(full, nullptr);
    // The mean frame is 96000 * 1024 / 8000 = 12288 bits, which equals the most two channels can
    // carry (2 * 6 * 1024), so nothing is left for the reservoir. At the 112 kbit/s tried next it
    // would be 14336 bits, and the open refuses.
    EXPECT_EQ(full->maxReservoir, 0);
    aacStreamDestroy32(full);
    StreamSettings beyond = settings(1, 112, 0, 8000, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(aacStreamOpenEx(&beyond), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR[-1]: Bit rate 112000 bit/s is more than 2 channel(s) at 8000 Hz can carry\n");
}

// With SBR the core runs at half the input rate, here 12000 Hz, so a core frame of 1024 samples
// spans 2048 input samples per channel. For stereo the block is therefore 4096 values and not
// 2048. The requested 1 kbit/s gives way to the preset's 48000 bit/s.
TEST_F(StreamOpen, OwnEngineHePresetAtHalfRate) {
    StreamSettings s = settings(5, 1, 4, 24000, 2);
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->sbrEnabled, 1);
    EXPECT_EQ(handle->transientSwitching, 1);
    EXPECT_EQ(handle->coreSampleRate, 12000);
    EXPECT_EQ(handle->targetBitRate, 48000);
    EXPECT_EQ(handle->blockSize, 2 * 2048);
    EXPECT_FLOAT_EQ(handle->spreadingLongUpper, 2.5f);
    EXPECT_FLOAT_EQ(handle->maskOffsetLongDb, -0.5f);
    EXPECT_EQ(handle->sineShortWindows, 1);
}

// Guards the order of two writes to the same field: the preset has to be applied first and the
// rule for the core rate after it. Swapped, the threshold would end at 100.
TEST_F(StreamOpen, OwnEnginePresetThresholdYieldsToTheCoreRate) {
    // 48 kHz HE runs the own engine; mode 8 sets 100, the 24 kHz core then 300.
    StreamSettings s = settings(5, 1, 8, 48000, 2);
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->coreSampleRate, 24000);
    EXPECT_EQ(handle->targetBitRate, 160000);
    EXPECT_EQ(handle->vbrEnabled, 1);
    EXPECT_EQ(handle->vbrExtended, 1);
    EXPECT_EQ(handle->psyTuningFlag2, 1);
    EXPECT_FLOAT_EQ(handle->psyLimitLong, 2.0f);
    EXPECT_FLOAT_EQ(handle->peSwitchThreshold, 300.0f);
    EXPECT_EQ(handle->reservoirFullness, 24000);
    EXPECT_EQ(s.profile, 5);  // no rewrite on the own engine
}

// The switch threshold of the entropy criterion per preset, open and core
// rate, as the engine's model uses it once the stream has started.
struct ThresholdCase {
    int32_t profile, kbps, rate_mode, rate, channels;
    // Selects the positional open instead of the extended one; the two give different thresholds
    // for some equal jobs.
    bool positional;
    // Left at 0 in the ModelSettings rows, where it is not compared.
    float threshold;
};

// Shared by the threshold test and, through ModelSettings, by the test of the remaining model
// settings.
class SwitchThreshold : public StreamOpen, public ::testing::WithParamInterface<ThresholdCase> {
protected:
    // Opens the case's stream on the own engine and codes its first block, so
    // that the engine is set up from the settings the open finished.
    void openAndStart(const ThresholdCase& c) {
        StreamSettings s = settings(c.profile, c.kbps, c.rate_mode, c.rate, c.channels);
        // The choice between the opens is the point of the case: both branches get the same rate,
        // bit rate, channels, rate mode and profile.
        handle = c.positional ? aacStreamOpen32(0, 0, c.rate, c.kbps, c.channels, 0, c.rate_mode, c.profile, 2, 0, 0, 9,
                                                "", "", 0, 0, 0, 0)
                              : aacStreamOpenEx(&s);
        // An ASSERT returns from this helper only, not from the test that called it. Callers must
        // therefore check HasFatalFailure before they use handle.
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(handle->usesCodecLibrary, 0);
        // One full block of silence. blockSize counts values over all channels, so this fits mono,
        // 5.1 and SBR alike; a shorter block would end the stream and the call would return 2
        // instead of 0.
        std::vector<int16_t> pcm(static_cast<size_t>(handle->blockSize), 0);
        std::vector<uint8_t> out(8 * 6144);
        int32_t bytes = 0;
        ASSERT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out.data(), handle->blockSize, &bytes), 0);
        // The tests dereference this pointer, so they must not go on when it is null.
        ASSERT_NE(handle->engine.engine, nullptr);
    }
};

TEST_P(SwitchThreshold, PresetValueReachesTheEngine) {
    const ThresholdCase c = GetParam();
    openAndStart(c);
    if (HasFatalFailure()) return;
    // State and engine are compared separately. If the first check fails, the open chose the wrong
    // value; if only the second fails, the value was lost on its way to the engine.
    EXPECT_FLOAT_EQ(handle->peSwitchThreshold, c.threshold);
    EXPECT_FLOAT_EQ(handle->engine.engine->peSwitchThreshold(), c.threshold);
}

// The model's other settings that presets and tuning records change reach
// the engine's model as the opens left them in the state.
class ModelSettings : public SwitchThreshold {};

// Compares the model in the running engine with the stream's state field by field. The expected
// values come from the state itself, so a changed tuning table does not need a change here, but a
// field newly added to the model needs a new pair.
TEST_P(ModelSettings, ReachTheEnginesModel) {
    openAndStart(GetParam());
    if (HasFatalFailure()) return;
    const stream_engine::PsySettings* m = handle->engine.engine->psySettings();
    ASSERT_NE(m, nullptr);
    const StreamEncoderState& h = *handle;
    // The state keeps this offset in dB and the model keeps it as a linear power factor, for
    // example 2.4 dB as 10^-0.24 = 0.575. The conversion is why these two need a tolerance while
    // the pairs below must be equal.
    EXPECT_NEAR(m->maskFactorLong, std::pow(10.0, -0.1 * h.maskOffsetLongDb), 1e-6);
    EXPECT_NEAR(m->maskFactorShort, std::pow(10.0, -0.1 * h.maskOffsetShortDb), 1e-6);
    // Plain copies, so any difference is an error. The model's field comes first in each pair, and
    // the index printed on a failure counts the pairs from 0.
    const float pairs[][2] = {{m->tonalMaskingLongDb, h.tonalMaskingLongDb},   {m->noiseMaskingLongDb, h.noiseMaskingLongDb},
                              {m->tonalMaskingShortDb, h.tonalMaskingShortDb}, {m->noiseMaskingShortDb, h.noiseMaskingShortDb},
                              {m->spreadingLongUpper, h.spreadingLongUpper},   {m->spreadingLongLower, h.spreadingLongLower},
                              {m->spreadingShortUpper, h.spreadingShortUpper}, {m->spreadingShortLower, h.spreadingShortLower},
                              {m->athOffsetDb, h.athOffsetDb},                 {m->stereoFactorLong, h.stereoFactorLong},
                              {m->stereoFactorShort, h.stereoFactorShort},     {m->stereoRatioLong, h.stereoRatioLong},
                              {m->stereoRatioShort, h.stereoRatioShort},       {m->psyLimitLong, h.psyLimitLong},
                              {m->psyLimitShort, h.psyLimitShort},             {m->psyTuningValue, h.psyTuningValue}};
    for (size_t i = 0; i < std::size(pairs); ++i) EXPECT_EQ(pairs[i][0], pairs[i][1]) << i;
    const int32_t words[][2] = {{m->athMinOfCurves, h.athMinOfCurves},           {m->psyTuningFlag1, h.psyTuningFlag1},
                                {m->psyTuningFlag2, h.psyTuningFlag2},           {m->psyFrequencyLimit[0], h.psyFrequencyLimit[0]},
                                {m->psyFrequencyLimit[1], h.psyFrequencyLimit[1]}, {m->psyFrequencySplit, h.psyFrequencySplit},
                                {m->upperFrequencyLimit, h.upperFrequencyLimit}, {m->peakTracking, h.peakTracking},
                                {m->vbrExtended, h.vbrExtended}};
    for (size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(words[i][0], words[i][1]) << i;
    // Each case's row or preset moves the model off its defaults.
    const stream_engine::PsySettings d;
    // Equality alone would also hold if state and model both sat at their defaults and nothing had
    // been passed on. One field away from its default is enough to rule that out.
    EXPECT_TRUE(m->tonalMaskingLongDb != d.tonalMaskingLongDb || m->spreadingLongUpper != d.spreadingLongUpper ||
                m->psyLimitLong != d.psyLimitLong || m->psyTuningFlag2 != d.psyTuningFlag2);
}

// Chosen to reach the state along different routes: constant-rate tuning rows for several channel
// counts and rates, a preset, the positional open and SBR.
INSTANTIATE_TEST_SUITE_P(Presets, ModelSettings,
                         ::testing::Values(ThresholdCase{1, 96, 0, 44100, 2, false, 0.0f},   // tuning row, stereo
                                           ThresholdCase{1, 128, 0, 44100, 2, false, 0.0f},  // another row
                                           ThresholdCase{1, 256, 0, 48000, 6, false, 0.0f},  // 5.1
                                           ThresholdCase{1, 32, 0, 22050, 1, false, 0.0f},   // mono, low rate
                                           ThresholdCase{1, 128, 7, 44100, 2, false, 0.0f},  // a preset
                                           ThresholdCase{1, 128, 6, 44100, 2, true, 0.0f},   // the positional open
                                           ThresholdCase{5, 48, 0, 48000, 2, false, 0.0f})); // with SBR

// Two jobs appear with both opens: mode 6 at 44100 Hz and mode 5 at 48000 Hz. Each expects 100
// from the positional open and 128 from the extended one, so merging the two code paths would show
// up here.
INSTANTIATE_TEST_SUITE_P(
    Presets, SwitchThreshold,
    ::testing::Values(ThresholdCase{1, 128, 0, 44100, 2, false, 128.0f},  // above 32 kHz the default stands
                      ThresholdCase{1, 64, 0, 32000, 2, false, 290.0f},   // 230 by the open, then the tuning
                      ThresholdCase{1, 32, 0, 22050, 1, false, 420.0f},   // 300 by the open, then the tuning
                      ThresholdCase{1, 128, 7, 44100, 2, false, 100.0f},  // preset
                      ThresholdCase{1, 128, 7, 32000, 2, false, 230.0f},  // the core rate wins over the preset
                      ThresholdCase{1, 128, 6, 44100, 2, false, 128.0f},  // no value in the LC row
                      ThresholdCase{1, 128, 6, 44100, 2, true, 100.0f},   // the positional open at full rate
                      ThresholdCase{1, 128, 6, 32000, 2, true, 230.0f},
                      ThresholdCase{1, 128, 5, 48000, 2, true, 100.0f},
                      ThresholdCase{1, 128, 5, 48000, 2, false, 128.0f}));

// The complexity and rate mode of an open, then the three search patiences and the wide-search
// flag it must produce.
struct ComplexityCase {
    int32_t complexity, rate_mode, p1, p2, p3, wide;
};

class Complexity : public StreamOpen, public ::testing::WithParamInterface<ComplexityCase> {};

// A positive rate mode with bit 8 set is variable rate: no wide search.
TEST_P(Complexity, SetsTheSearchPatiences) {
    const ComplexityCase c = GetParam();
    StreamSettings s = settings(1, 128, c.rate_mode, 44100, 2);
    s.complexity = c.complexity;
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->searchPatience1, c.p1);
    EXPECT_EQ(handle->searchPatience2, c.p2);
    EXPECT_EQ(handle->searchPatience3, c.p3);
    EXPECT_EQ(handle->wideSearchMode, c.wide);
    // Kept as the caller gave it, also when it is above the tuned levels: 12 is stored as 12,
    // although its patiences are lower than those of 9.
    EXPECT_EQ(handle->complexity, c.complexity);
}

// Complexity 9 appears with three rate modes. Mode 0 and mode 0x100 give 64, 32, 32 without the
// wide search, while mode -1 gives 10, 10, 32 with it, so the rate mode matters as much as the
// complexity.
INSTANTIATE_TEST_SUITE_P(Values, Complexity,
                         ::testing::Values(ComplexityCase{0, 0, 4, 0, 0, 0}, ComplexityCase{3, 0, 4, 2, 1, 0},
                                           ComplexityCase{5, 0, 4, 3, 1, 0}, ComplexityCase{7, 0, 6, 3, 2, 0},
                                           ComplexityCase{8, 0, 8, 10, 12, 0}, ComplexityCase{9, 0, 64, 32, 32, 0},
                                           ComplexityCase{12, 0, 8, 10, 16, 0}, ComplexityCase{9, -1, 10, 10, 32, 1},
                                           ComplexityCase{9, 0x100, 64, 32, 32, 0}));

// Rate mode -1 is the one that turns the wide search on in the table above. Mono keeps the whole
// 80 kbit/s for one channel.
TEST_F(StreamOpen, WideSearchTakesTheSecondBandwidthTable) {
    StreamSettings s = settings(1, 80, -1, 44100, 1);
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->bandwidth, 17995);
    EXPECT_EQ(handle->searchPatience3, 32);
}

// WAV 5.1 order is front left, front right, centre, LFE, back left, back right, while the core
// takes the centre first and the LFE last. Input 2 (centre) therefore goes to slot 0, input 0 to
// slot 1, input 3 (LFE) to slot 5 and input 5 to slot 4. The targets are pointers into the core's
// input, so they are compared as addresses.
TEST_F(StreamOpen, ReorderMapsWavOrderToElementSlots) {
    StreamSettings s = settings(1, 320, 0, 48000, 6);
    s.reorderChannels = 1;
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->deinterleaveTargets[0], coreInput(handle, 1));
    EXPECT_EQ(handle->deinterleaveTargets[2], coreInput(handle, 0));
    EXPECT_EQ(handle->deinterleaveTargets[3], coreInput(handle, 5));
    EXPECT_EQ(handle->deinterleaveTargets[5], coreInput(handle, 4));
}

// One channel at 44100 Hz goes to the own engine, since the codec path takes stereo only. The
// message is compared whole, so any change of its wording has to be made here too.
TEST_F(StreamOpen, ParametricStereoWithMonoInputFailsTheOpenInsteadOfEndingTheProcess) {
    StreamSettings s = settings(6, 32, 0, 44100, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(aacStreamOpenEx(&s), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR[-1]: Cannot use Parametric Stereo (PS) tool with mono input! Minimum number of input "
              "channels requred for the PS tool is 2\n");
}

// The stream still takes two interleaved channels, but the core codes one. Code that sizes input
// must use inputChannelCount, and code that deals with coded channels must use channelCount. The
// one channel gets the full 32000 bit/s, which selects its tuning row.
TEST_F(StreamOpen, ParametricStereoCodesOneChannel) {
    StreamSettings s = settings(6, 32, 0, 48000, 2);
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->psEnabled, 1);
    EXPECT_EQ(handle->pnsEnabled, 1);
    EXPECT_EQ(handle->channelCount, 1);
    EXPECT_EQ(handle->inputChannelCount, 2);
    EXPECT_EQ(handle->monoFlag, -1);
    // One-channel SBR table, row 32000.
    EXPECT_FLOAT_EQ(handle->tonalMaskingLongDb, 16.5f);
    EXPECT_FLOAT_EQ(handle->transientRatio, 1.0f / 20.0f);
    EXPECT_FLOAT_EQ(handle->stereoRatioLong, std::pow(10.0f, 0.5f));
}

// Opens the same 192 kbit/s job both ways and pins where the results differ: 18250 against 18500
// Hz of bandwidth, and the joint rate loop on against off. The last of the four trailing arguments
// must arrive in reserved[3].
TEST_F(StreamOpen, PositionalOpenDifferences) {
    handle = aacStreamOpen32(0, 0, 44100, 192, 2, 0, 0, 1, 2, 0, 0, 5, "", "", 11, 12, 13, 14);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->bandwidth, 18250);
    EXPECT_EQ(handle->jointRateLoop, 1);
    EXPECT_EQ(handle->reserved[3], 14);
    EXPECT_EQ(handle->sineShortWindows, 1);
    // handle is reused for the next open, so the old stream has to be released first; TearDown
    // sees just the last one.
    aacStreamClose32(handle);
    aacStreamDestroy32(handle);
    StreamSettings s = settings(1, 192, 0, 44100, 2);
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->bandwidth, 18500);
    EXPECT_EQ(handle->jointRateLoop, 0);
    aacStreamClose32(handle);
    aacStreamDestroy32(handle);
    // Mode 10: TNS off and peak tracking on; profile 6 is plain LC here.
    handle = aacStreamOpen32(0, 0, 48000, 1, 2, 0, 10, 6, 2, 0, 0, 9, "", "", 0, 0, 0, 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->tnsEnabled, 0);
    EXPECT_EQ(handle->peakTracking, 1);
    EXPECT_EQ(handle->psEnabled, 0);
    EXPECT_EQ(handle->sbrEnabled, 0);
    EXPECT_EQ(handle->targetBitRate, 300000);
}

// Covers the life of a stream on the own engine: a refused call, full blocks that return 0, the
// end that returns 2, and calls after the end. The refused call must not count as a frame, or the
// counter below would be off by one.
TEST_F(StreamOpen, EncodeCallsCountFramesAndEndWithAFlush) {
    StreamSettings s = settings(1, 128, 0, 48000, 2);
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    std::vector<int16_t> pcm(2048, 100);
    std::vector<uint8_t> out(65536);
    int32_t bytes = 0;
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out.data(), 2049, &bytes), 1);  // more than a block
    for (int i = 0; i < 5; ++i) EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out.data(), 2048, &bytes), 0);
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out.data(), 0, &bytes), 2);
    // Five blocks and the flush's two silent frames: -2 + 7.
    EXPECT_EQ(handle->frameCounter, 5);
    // After the end a full block is not coded any more: the call repeats the result 2 and the
    // counter stays where it was.
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out.data(), 2048, &bytes), 2);
    EXPECT_EQ(handle->frameCounter, 5);
    aacStreamClose32(handle);
    aacStreamDestroy32(handle);
    // An empty call first: the stream ends empty.
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    bytes = -1;
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out.data(), 0, &bytes), 2);
    EXPECT_EQ(bytes, 0);
    // With no sample ever given there is nothing to flush, so the counter keeps its starting value
    // and no bytes come out.
    EXPECT_EQ(handle->frameCounter, -2);
}

// Replaces the binding with a load that fails, then expects the open to refuse with a message that
// names the cause.
TEST_F(StreamOpen, OpensRefuseWithoutTalviaIpp) {
    talviaIppLoad("relative/libTalviaIPP.so");
    StreamSettings s = settings(1, 128, 0, 48000, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(aacStreamOpenEx(&s), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("TalviaIPP is not available"), std::string::npos) << err;
    // The binding is shared by the whole process, so it is loaded again before the test ends. The
    // checks above are EXPECTs and not ASSERTs, so this line is reached even when one of them
    // fails.
    talviaIppLoad(test_support::native_path(VELA_TALVIA_IPP).c_str());
}

namespace {

// One preset of the own engine: the job, then the bandwidth, bit rate and model values the open
// must leave in the state.
struct PresetCase {
    int32_t profile, channels, rate_mode;
    int32_t bandwidth, target, vbr_extended;
    float offset_long, offset_short, tonal_long, noise_short, spread_long_upper;
};

// The own engine's presets (stereo and mono at 48 kHz; HE rows for profile 5,
// whose bandwidth the SBR set-up replaces by its crossover: bandwidth 0 is not checked).
// Eight channels keep the LC row's rate; three have no SBR tuning table and
// are refused at the open (tests/stream_sbr).
const PresetCase kPresets[] = {
    {1, 2, 3, 13000, 64000, 0, -1.5f, -1.5f, 10.5f, 4, 1.0f},   {1, 2, 4, 14000, 80000, 0, -1.5f, -1.5f, 12, 5, 2.0f},
    {1, 2, 5, 15750, 112000, 0, 0.4f, 0.4f, 18, 5, 3.0f},       {1, 2, 6, 17500, 128000, 0, 0.4f, 0.4f, 24, 6, 3.0f},
    {1, 2, 7, 18500, 132000, 1, 0.3f, 0.5f, 25, 6, 3.0f},       {1, 2, 8, 22050, 160000, 1, 1.0f, 1.0f, 24, 9.2f, 3.0f},
    {1, 2, 9, 22050, 256000, 1, 2.0f, 2.0f, 29, 12, 1.5f},      {1, 2, 10, 22050, 300000, 1, 1.5f, 1.5f, 24.5f, 12, 3.0f},
    {5, 2, 3, 0, 40000, 0, -1.0f, -1.0f, 12, 4, 1.2f},      {5, 1, 4, 0, 24000, 0, -0.5f, -0.5f, 12, 5, 2.5f},
    {5, 2, 5, 0, 56000, 0, -0.5f, -0.5f, 14, 5.5f, 2.0f},   {5, 2, 6, 0, 64000, 0, 0, 0, 18, 6, 3.0f},
    {5, 8, 6, 0, 128000, 0, 0, 0, 18, 6, 3.0f},             {5, 2, 9, 0, 256000, 1, 2.0f, 2.0f, 29, 12, 1.5f},
};

}  // namespace

class OwnEnginePresets : public StreamOpen, public ::testing::WithParamInterface<PresetCase> {};

// The requested rate is 1 kbit/s, below the 6 kbit/s the own engine demands at constant rate. The
// open still has to succeed, because with these modes the rate comes from the preset.
TEST_P(OwnEnginePresets, RateModeRows) {
    const PresetCase c = GetParam();
    StreamSettings s = settings(c.profile, 1, c.rate_mode, 48000, c.channels);
    s.bandwidthHz = 9000;  // presets win over the caller's bandwidth
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    if (c.bandwidth) {
        EXPECT_EQ(handle->bandwidth, c.bandwidth);
    }
    // Depends on the channel count as well as on the mode: profile 5 with mode 6 gives 64000 for
    // stereo but 128000 for eight channels.
    EXPECT_EQ(handle->targetBitRate, c.target);
    EXPECT_EQ(handle->vbrEnabled, 1);
    EXPECT_EQ(handle->vbrExtended, c.vbr_extended);
    EXPECT_FLOAT_EQ(handle->maskOffsetLongDb, c.offset_long);
    EXPECT_FLOAT_EQ(handle->maskOffsetShortDb, c.offset_short);
    EXPECT_FLOAT_EQ(handle->tonalMaskingLongDb, c.tonal_long);
    EXPECT_FLOAT_EQ(handle->noiseMaskingShortDb, c.noise_short);
    EXPECT_FLOAT_EQ(handle->spreadingLongUpper, c.spread_long_upper);
}

INSTANTIATE_TEST_SUITE_P(Rows, OwnEnginePresets, ::testing::ValuesIn(kPresets));

// The caller's rounding mode and floating-point traps must not reach the engine's arithmetic. Each
// export switches to rounding to nearest and leaves it so, and the open also turns the traps off.
TEST_F(StreamOpen, ExportsSetTheEngineFloatingPointMode) {
    StreamSettings s = settings(1, 128, 0, 48000, 2);
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        test_support::enable_fp_traps(FE_DIVBYZERO | FE_INVALID);
        handle = aacStreamOpenEx(&s);
        EXPECT_EQ(std::fegetround(), FE_TONEAREST);
        EXPECT_EQ(test_support::enabled_fp_traps(), 0);
        ASSERT_NE(handle, nullptr);
        // The open has just set rounding to nearest, so the foreign mode must be set again before
        // each export; otherwise the next check would pass without the export doing anything.
        std::fesetround(mode);
        std::vector<int16_t> pcm(2048);
        uint8_t out[64];
        int32_t bytes = 0;
        aacStreamEncodeFrame32(handle, pcm.data(), out, 2048, &bytes);
        EXPECT_EQ(std::fegetround(), FE_TONEAREST);
        std::fesetround(mode);
        aacStreamClose32(handle);
        EXPECT_EQ(std::fegetround(), FE_TONEAREST);
        aacStreamDestroy32(handle);
        handle = nullptr;
    }
    // The environment belongs to the thread and would carry over into the tests that follow.
    std::fesetenv(FE_DFL_ENV);
}

// A second close is a no-op that returns 0 again, and destroying an open stream closes it first.
// The last part shows this on the codec path, where the library must see exactly one close
// although aacStreamClose32 was never called.
TEST_F(StreamOpen, CloseTwiceAndDestroyWithoutCloseAreSafe) {
    StreamSettings s = settings(1, 128, 0, 48000, 2);
    StreamEncoderState* h = aacStreamOpenEx(&s);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(aacStreamClose32(h), 0);
    EXPECT_EQ(aacStreamClose32(h), 0);
    aacStreamDestroy32(h);
    h = aacStreamOpenEx(&s);
    ASSERT_NE(h, nullptr);
    aacStreamDestroy32(h);  // the sanitizer build finds any leak
    StreamSettings c = settings(4, 128, 0, 44100, 2);
    h = aacStreamOpenEx(&c);
    ASSERT_NE(h, nullptr);
    aacStreamDestroy32(h);
    EXPECT_EQ(fake_codec::last().close_calls, 1);
}

// Settings the library cannot honour are refused at the open with a line that
// says why, on both paths, instead of a stream that loses its data.
TEST_F(StreamOpen, UnknownOrContradictorySettingsAreRefused) {
    // Each row breaks one rule. The lower bound of the bit rate depends on the path: the codec
    // path needs more than 0 kbit/s, the own engine at least 6.
    const struct {
        const char* what;
        int32_t profile, channels, rate, inputMode, outputMode, outputFormat, kbps;
        const char* message;
    } cases[] = {
        {"output mode 2, own engine", 1, 2, 48000, 0, 2, 2, 64, "ERROR[-1]: outputMode 2 is not one of 0 to 1"},
        {"output mode -1, codec path", 4, 2, 44100, 0, -1, 0, 64, "ERROR[-1]: outputMode -1 is not one of 0 to 1"},
        {"input mode 2", 4, 2, 44100, 2, 0, 0, 64, "ERROR[-1]: inputMode 2 is not one of 0 to 1"},
        {"output format 3", 1, 1, 44100, 0, 0, 3, 64, "ERROR[-1]: outputFormat 3 is not one of 0 to 2"},
        {"parametric stereo on 5.1", 6, 6, 48000, 0, 0, 2, 64, "ERROR[-1]: Cannot use Parametric Stereo (PS) tool with 6"},
        {"parametric stereo on 3 channels", 6, 3, 44100, 0, 0, 2, 64, "ERROR[-1]: Cannot use Parametric Stereo (PS) tool with 3"},
        {"no bit rate, codec path", 4, 2, 44100, 0, 0, 0, 0, "ERROR[-1]: Bit rate 0 kbit/s is not above 0"},
        {"a negative bit rate, codec path", 5, 2, 44100, 0, 0, 0, -5, "ERROR[-1]: Bit rate -5 kbit/s is not above 0"},
        {"no bit rate, own engine", 1, 1, 44100, 0, 0, 2, 0, "ERROR[-1]: Bit rate 0 kbit/s is below 6 kbit/s"},
        {"5 kbit/s, own engine", 1, 2, 16000, 0, 0, 2, 5, "ERROR[-1]: Bit rate 5 kbit/s is below 6 kbit/s"},
        {"a negative bit rate, own engine", 1, 1, 48000, 0, 0, 2, -5, "ERROR[-1]: Bit rate -5 kbit/s is below 6 kbit/s"},
        {"a bit rate past the type, own engine", 1, 1, 48000, 0, 0, 2, INT32_MAX, "ERROR[-1]: The bit rate is out of range"},
        {"WAV input without a path, own engine", 1, 2, 44100, 1, 0, 2, 64, "ERROR[-1]: Cannot open the input file (none)"},
        {"file output without a path, own engine", 1, 2, 48000, 0, 1, 2, 64, "ERROR[-1]: Cannot create the output file (none)"},
    };
    for (const auto& c : cases) {
        StreamSettings s = settings(c.profile, c.kbps, 0, c.rate, c.channels);
        s.inputMode = c.inputMode;
        s.outputMode = c.outputMode;
        s.outputFormat = c.outputFormat;
        testing::internal::CaptureStderr();
        EXPECT_EQ(aacStreamOpenEx(&s), nullptr) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        // Searches for the text instead of comparing the whole output, so a message may go on
        // after the part given in the table.
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    }
    // The record was last reset in SetUp, so one check after the loop covers all rows: settings
    // are refused before the library is opened.
    EXPECT_FALSE(fake_codec::last().opened);
}

// The number in brackets is the library's own result, here the 2 set above, whereas refusals by
// the stream layer itself print -1.
TEST_F(StreamOpen, CodecLibraryRefusalIsReportedWithItsText) {
    fake_codec::last().open_result = 2;
    StreamSettings s = settings(5, 16, 0, 44100, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(aacStreamOpenEx(&s), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR[2]: The codec library refused the encoder: refused\n");
}

// The byte count is an output: a caller that leaves garbage in it gets the
// true count, also when no access unit is ready.
TEST_F(StreamOpen, ByteCountIsAnOutputOnTheCodecPath) {
    // Raw units, so the second call reports exactly the 2 bytes of the unit; ADTS would add its 7
    // header bytes.
    StreamSettings s = settings(4, 128, 0, 44100, 2);
    s.outputFormat = 0;
    handle = aacStreamOpenEx(&s);
    ASSERT_NE(handle, nullptr);
    std::vector<int16_t> pcm(2048);
    uint8_t out[64];
    int32_t bytes = 12345;
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out, 2048, &bytes), 0);
    EXPECT_EQ(bytes, 0);
    fake_codec::last().next_frame = {9, 8};
    bytes = 12345;
    EXPECT_EQ(aacStreamEncodeFrame32(handle, pcm.data(), out, 2048, &bytes), 0);
    EXPECT_EQ(bytes, 2);
}

// A bandwidth at the top of its range is bounded by the core rate, in every
// rate mode that takes the caller's bandwidth.
TEST_F(StreamOpen, LargestBandwidthIsBoundedByTheCoreRate) {
    // Mode 0 is held to the bounds only, while modes 1 and 2 must reach the limit exactly, which
    // is half of 48000 Hz.
    for (const int32_t mode : {0, 1, 2}) {
        StreamSettings s = settings(1, 128, mode, 48000, 2);
        // The largest value of the type: adding any margin to it before it is limited would
        // overflow, and a negative result would fail the check for more than 0.
        s.bandwidthHz = INT32_MAX;
        StreamEncoderState* h = aacStreamOpenEx(&s);
        ASSERT_NE(h, nullptr) << mode;
        // (the tuning record of constant rate sets a bandwidth of its own)
        EXPECT_GT(h->upperFrequencyLimit, 0) << mode;
        EXPECT_LE(h->upperFrequencyLimit, 24000) << mode;
        if (mode != 0) {
            EXPECT_EQ(h->upperFrequencyLimit, 24000) << mode;
        }
        aacStreamClose32(h);
        aacStreamDestroy32(h);
    }
}

// WAV input on the codec path: every sample width reaches the library with
// full scale 1.0, file output gets the units, and the file's end ends the stream.
TEST_F(StreamOpen, CodecPathReadsWavInputOfEveryWidth) {
    // 8-bit WAV samples are unsigned with the middle at 128, so 0 becomes -1.0 and 255 becomes
    // 127/128; the wider ones are signed. The 32-bit row uses half scale, 0xC0000000 and
    // 0x40000000, for -0.5 and 0.5. All expected values are exact floats, so the test compares
    // them with equality.
    const struct {
        uint16_t bits;
        std::vector<uint8_t> first_two;  // two samples, little-endian
        float a, b;
    } cases[] = {
        {8, {0, 255}, -1.0f, 127.0f / 128.0f},
        {16, {0x00, 0x80, 0x00, 0x40}, -1.0f, 0.5f},
        {24, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}, -1.0f, 8388607.0f / 8388608.0f},
        {32, {0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x40}, -0.5f, 0.5f},
    };
    test_support::temp_dir dir;
    for (const auto& c : cases) {
        fake_codec::reset();
        std::vector<uint8_t> data = c.first_two;
        // 2000 samples per channel, filled up with zero bytes behind the two given samples: one
        // block of 1024 and a rest of 976.
        data.resize(static_cast<size_t>(c.bits / 8) * 2 * 2000);  // one block and a short one
        const std::string in = dir.file("in.wav"), out = dir.file("out.aac");
        test_support::write_file(in, stream_test::wav_bytes(2, 44100, c.bits, data, static_cast<uint32_t>(data.size())));
        StreamSettings s = settings(4, 128, 0, 44100, 2);
        s.inputMode = 1;
        s.outputMode = 1;
        // The settings hold bare pointers, so both strings must outlive the open; they live until
        // the end of this round.
        s.inputPath = in.c_str();
        s.outputPath = out.c_str();
        testing::internal::CaptureStderr();
        handle = aacStreamOpenEx(&s);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(handle, nullptr) << c.bits;
        int32_t bytes = -1;
        fake_codec::last().next_frame = {7, 7, 7, 7};
        // With files on both sides the caller's buffers are not used and may be null. The count is
        // not held to one block either: 1 << 20 is accepted here, while 2049 is refused when
        // samples come from memory.
        EXPECT_EQ(aacStreamEncodeFrame32(handle, nullptr, nullptr, 1 << 20, &bytes), 0) << c.bits;
        EXPECT_EQ(bytes, 11) << c.bits;  // the ADTS header and the unit, into the file
        // A count of 0 does not cut off the input: the call still reads the remaining 976 samples
        // per channel, hands them over as 1952 values and then signals the end.
        EXPECT_EQ(aacStreamEncodeFrame32(handle, nullptr, nullptr, 0, &bytes), 2) << c.bits;
        EXPECT_EQ(fake_codec::last().eof_calls, 1);
        ASSERT_EQ(fake_codec::last().add_counts, (std::vector<uint32_t>{2048, 2 * (2000 - 1024)})) << c.bits;
        EXPECT_EQ(fake_codec::last().samples[0], c.a) << c.bits;
        EXPECT_EQ(fake_codec::last().samples[1], c.b) << c.bits;
        EXPECT_EQ(aacStreamClose32(handle), 0);
        aacStreamDestroy32(handle);
        handle = nullptr;
        // Read only after the stream is closed and destroyed, so that all output has reached the
        // file.
        const std::vector<uint8_t> file = test_support::read_file(out);
        // Seven header bytes and then the four bytes of the unit, unchanged. The second call had
        // no unit to write, so the file holds no more than the first call reported.
        EXPECT_EQ(stream_test::hex(file.data(), 8 * 11), "FF F1 50 80 01 7F FC 07 07 07 07") << c.bits;
    }
}
