// Encoding time of HE-AAC and HE-AAC v2 beside LC on the same 3-minute stereo
// input, whole processes (velaenc_example), with ffmpeg's LC encoder for scale.
#include <cstdio>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/signals.h"
#include "test_support/wav.h"

using test_support::run_seconds;

int main() {
    test_support::temp_dir dir;
    const std::string in = dir.file("in.wav");
    test_support::write_wav(in, test_support::pcm{44100, 2, test_support::music_like(44100, 2, 180.0, 5)});
    const std::string ours = std::string(VELA_BIN_DIR) + "/velaenc_example";
    const double lc = run_seconds({ours, "-b", "128", in, dir.file("lc.aac")});
    const double he = run_seconds({ours, "-b", "48", "-a", "2", in, dir.file("he.aac")});
    const double v2 = run_seconds({ours, "-b", "32", "-a", "3", in, dir.file("v2.aac")});
    const double ff = run_seconds({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-i", in, "-c:a", "aac", "-b:a",
                                   "128k", dir.file("ffmpeg.aac")});
    if (lc <= 0 || he <= 0 || v2 <= 0 || ff <= 0) return 1;
    std::printf("LC 128k %.2f s, HE 48k %.2f s (%.2fx LC), HE v2 32k %.2f s (%.2fx LC), ffmpeg LC 128k %.2f s\n", lc, he,
                he / lc, v2, v2 / lc, ff);
    return 0;
}
