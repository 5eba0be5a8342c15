// Encoding and decoding sessions in parallel threads: each produces exactly
// what it produces when it runs alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "aacenc_helpers.h"
#include "test_support/signals.h"
#include "velacodec.h"

namespace {

// Computes reference results one at a time, then runs the same work with one thread per session
// and compares the two. For encoders the reference is the config and the frames; for decoders it
// is the float samples. Each job makes its own codec session through encode_as or decode, reads
// inputs that no job changes, and writes to one slot of a result vector sized beforehand. The jobs
// therefore need no lock in the test, and a difference points to state shared inside the library.
struct kind {
    const char* name;
    uint32_t bit_rate;
    uint32_t aot;
};

constexpr kind kLc{"LC 128 kbit/s", 128000, AACENC_AOT_LC};
constexpr kind kLcLow{"LC 64 kbit/s", 64000, AACENC_AOT_LC};
constexpr kind kHe{"HE 48 kbit/s", 48000, AACENC_AOT_LC_SBR};
constexpr kind kHeV2{"HE v2 24 kbit/s", 24000, AACENC_AOT_LC_SBR_PS};

// Different material per thread, so a session that saw another's state
// would show it.
std::vector<float> input(int which) {
    constexpr double seconds = 1.5;
    // The material repeats every three indices: 3 gets the same music as 0, and 4 the same noise
    // as 1.
    switch (which % 3) {
    case 0: return test_support::music_like(44100, 2, seconds, 7);
    case 1: return test_support::noise(44100, 2, seconds, 0.2, 11);
    default: return test_support::clicks(44100, 2, seconds, 0.07);
    }
}

encoded_stream encode_as(const kind& k, const std::vector<float>& pcm) {
    aacenc_setup s;
    // The defaults go in first, so that they cannot overwrite the bit rate set next.
    aacenc_setup_get_defaults(&s);
    aacenc_setup_set_bitrate(&s, k.bit_rate);
    return encode(setup_ex(s, k.aot), pcm, 3000);
}

// Runs every job at once, one thread each.
template <typename Job>
void in_parallel(std::vector<Job>& jobs) {
    std::vector<std::thread> threads;
    threads.reserve(jobs.size());
    for (auto& j : jobs) threads.emplace_back([&j] { j(); });
    // Joining before the return keeps the jobs, and whatever they capture by reference, alive
    // while threads use them. Destroying a thread that is still joinable would end the process.
    for (auto& t : threads) t.join();
}

struct decoded {
    std::string error;
    std::vector<float> samples;
};

decoded decode(const encoded_stream& s) {
    decoded out;
    char text[64];
    audio_decoder* d = nullptr;
    if (aacdec_open(&d, 0x40, s.config.data(), static_cast<uint32_t>(s.config.size()), text) != 0) {
        out.error = text;
        return out;
    }
    for (const auto& f : s.frames) {
        decoded_frame frame{};
        const int r = aacdec_decode_frame(d, f.data(), static_cast<uint32_t>(f.size()), &frame, text);
        // Result 2 ends the decode with its message and keeps the samples so far. Any result other
        // than 0 and 2 adds no samples and the loop goes on.
        if (r == 2) {
            out.error = text;
            break;
        }
        // sample_count counts floats over all channels, so it is the pointer offset as it stands.
        if (r == 0) out.samples.insert(out.samples.end(), frame.samples, frame.samples + frame.sample_count);
    }
    aacdec_close(d);
    return out;
}

void expect_same_stream(const encoded_stream& got, const encoded_stream& alone, const std::string& what) {
    ASSERT_EQ(got.open_result, 0) << what << ": " << got.open_error;
    ASSERT_EQ(alone.open_result, 0) << what << ": " << alone.open_error;
    EXPECT_EQ(got.config, alone.config) << what;
    // Equal counts keep the index below valid for both streams. A failed ASSERT leaves only this
    // function, so the caller goes on to its next session.
    ASSERT_EQ(got.frames.size(), alone.frames.size()) << what;
    for (size_t i = 0; i < got.frames.size(); ++i) ASSERT_EQ(got.frames[i], alone.frames[i]) << what << " frame " << i;
}

struct encoder_case {
    std::vector<kind> sessions;
};

class ParallelEncoders : public testing::TestWithParam<encoder_case> {};

TEST_P(ParallelEncoders, EachStreamIsTheOneItGivesAlone) {
    const auto& sessions = GetParam().sessions;
    std::vector<std::vector<float>> inputs;
    std::vector<encoded_stream> alone;
    for (size_t i = 0; i < sessions.size(); ++i) {
        inputs.push_back(input(static_cast<int>(i)));
        alone.push_back(encode_as(sessions[i], inputs[i]));
        ASSERT_EQ(alone[i].open_result, 0) << sessions[i].name << ": " << alone[i].open_error;
        // Keeps the comparison from passing on nearly empty streams.
        ASSERT_GT(alone[i].frames.size(), 10u);
    }
    // A few rounds: interleavings differ from run to run.
    for (int round = 0; round < 3; ++round) {
        // Sized before the threads start: no reallocation can move a slot while a job writes to
        // it. Each job captures its index by value, because the loop variable changes before the
        // job runs.
        std::vector<encoded_stream> got(sessions.size());
        std::vector<std::function<void()>> jobs;
        for (size_t i = 0; i < sessions.size(); ++i)
            jobs.emplace_back([&, i] { got[i] = encode_as(sessions[i], inputs[i]); });
        in_parallel(jobs);
        for (size_t i = 0; i < sessions.size(); ++i)
            expect_same_stream(got[i], alone[i], std::string(sessions[i].name) + " round " + std::to_string(round));
    }
}

std::vector<encoder_case> encoder_cases() {
    std::vector<encoder_case> c = {{{kLc, kLc}}, {{kLc, kLcLow, kLc, kLcLow}}};
    c.push_back({{kHe, kHe}});
    c.push_back({{kHeV2, kHeV2}});
    c.push_back({{kHe, kHeV2, kLc, kHe}});
    return c;
}

INSTANTIATE_TEST_SUITE_P(Sessions, ParallelEncoders, testing::ValuesIn(encoder_cases()));

TEST(ParallelDecoders, EachDecodesAsItDoesAlone) {
    std::vector<kind> kinds = {kLc, kLcLow};
    kinds.push_back(kHe);
    kinds.push_back(kHeV2);
    // Two decoders of each stream kind at once, each on its own stream.
    std::vector<encoded_stream> streams;
    for (size_t i = 0; i < 2 * kinds.size(); ++i) {
        // Two neighbours share a kind but not the material: i = 2 and i = 3 both use kinds[1],
        // with clicks and music.
        streams.push_back(encode_as(kinds[i / 2], input(static_cast<int>(i))));
        ASSERT_EQ(streams.back().open_result, 0) << streams.back().open_error;
    }
    std::vector<decoded> alone;
    for (const auto& s : streams) {
        alone.push_back(decode(s));
        ASSERT_EQ(alone.back().error, "");
        ASSERT_GT(alone.back().samples.size(), 44100u);
    }
    for (int round = 0; round < 2; ++round) {
        std::vector<decoded> got(streams.size());
        std::vector<std::function<void()>> jobs;
        for (size_t i = 0; i < streams.size(); ++i) jobs.emplace_back([&, i] { got[i] = decode(streams[i]); });
        in_parallel(jobs);
        for (size_t i = 0; i < streams.size(); ++i) {
            EXPECT_EQ(got[i].error, "") << kinds[i / 2].name;
            // Bit-exact: the same float values, not merely close ones.
            ASSERT_EQ(got[i].samples.size(), alone[i].samples.size()) << kinds[i / 2].name;
            // memcmp tells 0.0 from -0.0 and accepts identical NaNs, unlike ==. The size check
            // above keeps it inside both buffers.
            EXPECT_EQ(std::memcmp(got[i].samples.data(), alone[i].samples.data(),
                                  got[i].samples.size() * sizeof(float)),
                      0)
                << kinds[i / 2].name << " round " << round;
        }
    }
}

}  // namespace
