// Loads the stream encoder library, runs one own-engine job and unloads it,
// cycle after cycle; prints the bytes of heap in use that the cycles after
// the first left behind, so that what unloading fails to give back shows.
#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "probe_job.h"
#include "velastream.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int cycles = std::atoi(argv[2]);
    long long first = 0;
    for (int c = 0; c < cycles; ++c) {
        void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        auto open = reinterpret_cast<decltype(&aacStreamOpenEx)>(dlsym(lib, "aacStreamOpenEx"));
        auto encode = reinterpret_cast<decltype(&aacStreamEncodeFrame32)>(dlsym(lib, "aacStreamEncodeFrame32"));
        auto close = reinterpret_cast<decltype(&aacStreamClose32)>(dlsym(lib, "aacStreamClose32"));
        auto destroy = reinterpret_cast<decltype(&aacStreamDestroy32)>(dlsym(lib, "aacStreamDestroy32"));
        if (!open || !encode || !close || !destroy) return 1;
        StreamSettings s = probeJob();
        StreamEncoderState* h = open(&s);
        if (!h) return 1;
        std::vector<int16_t> pcm(2048);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
        std::vector<uint8_t> out(2 * 6144 + 1000);
        int32_t bytes = 0;
        for (int b = 0; b < 3; ++b) encode(h, pcm.data(), out.data(), 2048, &bytes);
        encode(h, pcm.data(), out.data(), 100, &bytes);
        close(h);
        destroy(h);
        dlclose(lib);
        const long long used = static_cast<long long>(mallinfo2().uordblks);
        if (c == 0) first = used;
        if (c == cycles - 1) std::printf("%lld\n", used - first);
    }
    return 0;
}
