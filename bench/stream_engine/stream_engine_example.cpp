// Encodes a WAV file to ADTS with the stream encoder's own engine.
//   stream_engine_example [-c complexity] [-m rateMode] [-P profile] [-p] [-r] kbps in.wav out.aac
// -P 5 or 6 codes HE-AAC or HE-AAC v2 (default 1, LC), -p turns noise
// substitution on, -r takes 3 to 8 channels in WAV speaker order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velastream.h"

int main(int argc, char** argv) {
    StreamSettings st{};
    st.inputMode = 1;
    st.outputMode = 1;
    st.profile = 1;
    st.outputFormat = 2;
    st.complexity = 9;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (!std::strcmp(argv[arg], "-c") && arg + 1 < argc) st.complexity = std::atoi(argv[++arg]);
        else if (!std::strcmp(argv[arg], "-m") && arg + 1 < argc) st.rateMode = std::atoi(argv[++arg]);
        else if (!std::strcmp(argv[arg], "-P") && arg + 1 < argc) st.profile = std::atoi(argv[++arg]);
        else if (!std::strcmp(argv[arg], "-p")) st.pns = 1;
        else if (!std::strcmp(argv[arg], "-r")) st.reorderChannels = 1;
        else break;
    }
    if (argc - arg != 3) {
        std::fprintf(stderr, "usage: %s [-c complexity] [-m rateMode] [-P profile] [-p] [-r] kbps in.wav out.aac\n", argv[0]);
        return 2;
    }
    st.bitRateKbps = std::atoi(argv[arg]);
    st.inputPath = argv[arg + 1];
    st.outputPath = argv[arg + 2];
    // The WAV header gives rate and channels; the open needs a channel count to
    // size its blocks, so it is read here first.
    FILE* f = std::fopen(st.inputPath, "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", st.inputPath);
        return 1;
    }
    unsigned char h[36] = {};
    const size_t got = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (got < sizeof h) return 1;
    st.channels = h[22] | (h[23] << 8);
    st.sampleRate = h[24] | (h[25] << 8) | (h[26] << 16) | (h[27] << 24);
    StreamEncoderState* enc = aacStreamOpenEx(&st);
    if (!enc) return 1;
    std::vector<uint8_t> out(static_cast<size_t>(st.channels) * 6144 + 100);
    int32_t bytes = 0;
    while (aacStreamEncodeFrame32(enc, nullptr, out.data(), 0, &bytes) == STREAM_ENCODE_OK) {
    }
    const int32_t closed = aacStreamClose32(enc);
    aacStreamDestroy32(enc);
    return closed == 0 ? 0 : 1;
}
