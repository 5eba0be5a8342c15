// Times the analysis stages of the encoder core over generated stereo music
// at 44.1 kHz and prints each as a multiple of real time.
//   bench_encoder_stages [seconds of audio, default 60]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "block_switching.h"
#include "mdct.h"
#include "psy_kernel.h"
#include "test_support/signals.h"

namespace {

// Runs the encoder's analysis stages one after another over a single buffer of generated
// interleaved stereo and prints how long each took. For each stage main prepares plans and state
// outside the timed lambda, so that only the per-frame calls are measured by seconds and passed on
// to report. A frame is 2048 floats, 1024 per channel, and the same state objects are handed to a
// stage from one frame to the next, so frames must be run in order.
template <typename F>
double seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The speed is audio length over time taken: 60 s handled in 0.5 s prints as 120.0x.
void report(const char* name, double audio, double taken) {
    std::printf("%-28s %8.3f s  %8.1fx real time\n", name, taken, audio / taken);
}

}  // namespace

int main(int argc, char** argv) {
    const double audio = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int rate = 44100;
    auto x = test_support::music_like(rate, 2, audio);
    // The 4096 zeros at the end are room for stages that look past their frame. They are left out
    // of the frame count below, which also drops a partial last frame.
    std::vector<float> in(x.size() + 4096, 0.0f);
    // Scales from the range of 1.0 to that of 16-bit samples, still as floats.
    for (size_t i = 0; i < x.size(); ++i) in[i] = x[i] * 32767.0f;
    const size_t frames = (in.size() - 4096) / 2048;
    std::printf("%zu stereo frames (%.1f s of audio)\n", frames, audio);

    aacdlib_fft *long_plan = nullptr, *short_plan = nullptr;
    aac_core_mdct_plans_create(&long_plan, &short_plan, 1024, 128);
    std::vector<float> history(2 * 1600, 0.0f), spectrum(1024);
    report("MDCT, long", audio, seconds([&] {
        // Channel c starts at offset c and is read with a stride of 2, so frame 1 of the right
        // channel begins at in[2049]. Each channel has its own 1600 floats of history.
        for (size_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c)
                aac_core_mdct(long_plan, &history[1600 * c], &in[2048 * f + c], 2, spectrum.data(), 0, nullptr);
    }));
    report("MDCT, eight short", audio, seconds([&] {
        for (size_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c)
                aac_core_mdct(short_plan, &history[1600 * c], &in[2048 * f + c], 2, spectrum.data(), 2, nullptr);
    }));
    aac_core_fft_plans_destroy(&long_plan, &short_plan);

    {
        aacdlib_fft *p2048 = nullptr, *p256 = nullptr;
        aac_core_fft_plans_create(&p2048, &p256);
        std::vector<float> work(4096), hist(2 * 2048, 0.0f), ring(2 * 3072, 0.0f), shorts(2 * 1024, 0.0f),
            prev(2 * 128, 0.0f);
        int32_t pos[2] = {0, 0};
        aac_core_fft_spectrum_state st[2];
        // Both channels share the work buffer, while history, ring, short spectra and position are
        // separate slices for each. The states only point into these vectors, which must outlive
        // the timed run and not be resized.
        for (int c = 0; c < 2; ++c)
            st[c] = {work.data(), &hist[2048 * c], &ring[3072 * c], &shorts[1024 * c], &prev[128 * c], p2048, p256, &pos[c]};
        report("FFT power spectra, pair", audio, seconds([&] {
            for (size_t f = 0; f < frames; ++f) {
                const float* inputs[2] = {&in[2048 * f], &in[2048 * f + 1]};
                aac_core_fft_spectrum_pair(inputs, 2, st);
            }
        }));
        aac_core_fft_plans_destroy(&p2048, &p256);
    }

    // States are initialised afresh for each mode, so the second run does not start from what the
    // first left behind.
    for (int mode = 0; mode <= 1; ++mode) {
        aac_core_block_switch_state s[2];
        for (auto& st : s) aac_core_block_switch_init(&st, mode, 10, 8);
        report(mode ? "block switching, band-pass" : "block switching, high-pass", audio, seconds([&] {
            for (size_t f = 0; f < frames; ++f)
                for (int c = 0; c < 2; ++c) aac_core_block_switch(&s[c], &in[2048 * f + c], 2);
        }));
    }

    for (int bit_rate : {96000, 128000}) {
        auto kernel = std::make_unique<aac_core_psy_kernel>();
        auto buffers = std::make_unique<aac_core_psy_buffers[]>(2);
        auto out = std::make_unique<aac_core_psy_out_block>();
        std::vector<float> scratch(1024);
        aac_core_tuning tuning;
        aac_core_select_tuning(2, rate, bit_rate, 2, &tuning);
        // Has to be set before aac_core_psy_init, which is given this tuning and its bandwidth.
        tuning.pns = 0;
        // Either call reports failure with a nonzero result, and the second runs only if the first
        // succeeded.
        if (aac_core_psy_new(kernel.get(), 2, buffers.get()) ||
            aac_core_psy_init(kernel.get(), 2, rate, bit_rate, 2, 3, tuning.bandwidth, &tuning)) {
            std::printf("set-up failed\n");
            return 1;
        }
        aac_core_psy_output_clear(out.get());
        // Left and right sit at offsets 0 and 1 of the interleaved input, so one call a frame
        // serves both channels.
        const int32_t offsets[2] = {0, 1};
        char name[64];
        std::snprintf(name, sizeof name, "psychoacoustic model %d k", bit_rate / 1000);
        report(name, audio, seconds([&] {
            for (size_t f = 0; f < frames; ++f)
                aac_core_psy_main(kernel.get(), rate, 2, 2, offsets, &in[2048 * f], out.get(), scratch.data());
        }));
        aac_core_psy_delete(kernel.get(), 2);
    }
    return 0;
}
