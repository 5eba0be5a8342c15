// The import session on arbitrary bytes: probe, start, read everything,
// seek and read again, finish.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support/fuzz.h"
#include "test_support/process.h"
#include "test_support/wav.h"
#include "velaplug/import_session.h"

// Each input becomes a file, because the session opens by path, and then goes through a whole
// import; input that fails to open or start ends the run early. The seeds give the fuzzer valid
// ADTS and M4A streams to mutate.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The process id keeps parallel fuzzing processes from overwriting each other's file.
    static const std::string path = "/tmp/velaplug-fuzz-" + std::to_string(getpid()) + ".aac";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
    int err = 0;
    velaplug::ImportSession s(path, &err);
    if (!s.Opened() || !s.Start([] { return true; })) return 0;
    std::vector<uint8_t> buffer(6000);
    int bytes = 0, status = 0;
    // The cap bounds the run at 400 reads of 6000 bytes, 2.4 MB.
    for (int i = 0; i < 400 && s.Read(buffer.data(), int(buffer.size()), &bytes, &status) ==
                                   velaplug::ImportSession::ReadResult::Ok;
         ++i) {
    }
    if (s.Seek(1000)) s.Read(buffer.data(), int(buffer.size()), &bytes, &status);
    s.Seek(0);
    // Three bytes is less than one 16-bit stereo frame, which takes four.
    s.Read(buffer.data(), 3, &bytes, &status);
    s.Finish();
    return 0;
}

std::vector<std::vector<uint8_t>> vela_fuzz_seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    test_support::temp_dir dir;
    test_support::pcm input{44100, 2, std::vector<float>(44100 / 4 * 2, 0.1f)};
    for (const char* format : {"adts", "ipod"}) {
        std::string file = dir.file(std::string("seed.") + format);
        try {
            // Anything thrown here drops only this seed, so the list may come back empty.
            test_support::ffmpeg_encode(input, file, {"-c:a", "aac", "-b:a", "64k", "-f", format}, dir);
            seeds.push_back(test_support::read_file(file));
        } catch (...) {
        }
    }
    return seeds;
}
