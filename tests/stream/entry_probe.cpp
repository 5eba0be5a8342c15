// Prints what loading libvelastream.so left behind: the PATH, and whether an
// own-engine open finds TalviaIPP.
#include <cstdio>
#include <cstdlib>

#include "velastream.h"

int main() {
    const char* path = std::getenv("PATH");
    std::printf("%s\n", path ? path : "(unset)");
    StreamSettings s{};
    s.profile = 1;
    s.bitRateKbps = 128;
    s.sampleRate = 48000;
    s.channels = 2;
    s.outputFormat = 2;
    s.inputPath = "";
    s.outputPath = "";
    StreamEncoderState* h = aacStreamOpenEx(&s);
    std::printf("%s\n", h ? "open" : "refused");
    if (h) {
        aacStreamClose32(h);
        aacStreamDestroy32(h);
    }
    return 0;
}
