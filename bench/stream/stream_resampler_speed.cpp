// Converts 44.1 kHz stereo music to 48 kHz with the stream encoder's converter
// and with `sox rate -v`, each as a whole process writing raw floats, for
// inputs of 60 and 180 seconds; prints the best of three runs of each, their
// ratio, and the cost per second of audio from the two lengths.
// Usage: bench_stream_resampler_speed [repeats]
//        bench_stream_resampler_speed --convert IN.wav OUT.raw RATE   (the timed process)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resampler.h"
#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

using namespace test_support;

namespace {

int convert(const std::string& in, const std::string& out, int rate) {
    const pcm input = read_wav(in);
    int block = 0;
    StreamResampler* r = resamplerCreate(static_cast<float>(rate) / static_cast<float>(input.rate),
                                         static_cast<int32_t>(input.channels), -1, -1.0f, &block);
    if (!r) return 1;
    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) return 1;
    std::vector<int16_t> samples(static_cast<size_t>(block));
    for (size_t at = 0; at + static_cast<size_t>(block) <= input.samples.size(); at += static_cast<size_t>(block)) {
        for (int i = 0; i < block; ++i)
            samples[static_cast<size_t>(i)] = static_cast<int16_t>(
                std::lround(std::clamp(input.samples[at + static_cast<size_t>(i)] * 32768.0f, -32768.0f, 32767.0f)));
        float* o = nullptr;
        const int32_t n = resamplerProcess(r, samples.data(), &o);
        for (int32_t i = 0; i < n; ++i) o[i] *= 1.0f / 32768.0f;
        std::fwrite(o, sizeof(float), static_cast<size_t>(n), f);
    }
    std::fclose(f);
    resamplerFree(r);
    return 0;
}

double best(const std::vector<std::string>& argv, int repeats) {
    double t = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const double s = run_seconds(argv);
        if (s < 0) return -1;
        t = std::min(t, s);
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--convert") return convert(argv[2], argv[3], std::atoi(argv[4]));
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!have_program("sox")) {
        std::fprintf(stderr, "sox not installed\n");
        return 1;
    }
    temp_dir dir;
    double ours[2] = {}, theirs[2] = {};
    const double lengths[2] = {60.0, 180.0};
    for (int k = 0; k < 2; ++k) {
        pcm input;
        input.rate = 44100;
        input.channels = 2;
        input.samples = music_like(44100, 2, lengths[k]);
        const std::string wav = dir.file("in.wav");
        write_wav(wav, input, 16);
        ours[k] = best({argv[0], "--convert", wav, dir.file("ours.raw"), "48000"}, repeats);
        theirs[k] = best({"sox", "-D", wav, "-t", "f32", dir.file("sox.raw"), "rate", "-v", "48000"}, repeats);
        if (ours[k] < 0 || theirs[k] < 0) return 1;
        std::printf("%5.0f s of 44.1 kHz stereo to 48 kHz: ours %.3f s, sox %.3f s, ratio %.2f\n", lengths[k],
                    ours[k], theirs[k], ours[k] / theirs[k]);
    }
    std::printf("cost per second of audio: ours %.2f ms, sox %.2f ms\n", (ours[1] - ours[0]) / 120.0 * 1000.0,
                (theirs[1] - theirs[0]) / 120.0 * 1000.0);
    return 0;
}
