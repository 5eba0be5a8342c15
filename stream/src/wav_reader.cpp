#include "wav_reader.h"

#include <cstring>

#include "logging.h"
#include "transport_headers.h"

namespace {

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void printHeaderLines(const WavInputInfo* info) {
    logInfo("Samplerate: %d\n", info->sampleRate);
    logInfo("Number of ch: %d\n", info->channels);
    logInfo("Bit width: %d\n", info->bitsPerSample);
    logInfo("Block Align: %d\n", info->blockAlign);
}

// Why the reader cannot take the header, or null.
const char* refusal(const WavInputInfo* info, uint64_t dataBytes, uint64_t fileBytes) {
    if (info->channels < 1 || info->channels > 8) return "the channel count is not 1 to 8";
    const int32_t bits = info->bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return "the sample size is not 8, 16, 24 or 32 bits";
    if (samplingFrequencyIndex(info->sampleRate) < 0) return "the sample rate is not an AAC sampling frequency";
    if (44 + dataBytes > fileBytes) return "the data chunk runs past the end of the file";
    return nullptr;
}

}  // namespace

FILE* wavReadHeader(const char* path, WavInputInfo* info) {
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        printHeaderLines(info);
        return nullptr;
    }
    uint8_t h[44];
    if (std::fread(h, 1, 44, file) != 44 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) {
        std::fclose(file);
        return nullptr;
    }
    info->channels = static_cast<int32_t>(le16(h + 22));
    const uint32_t rate = le32(h + 24);
    info->sampleRate = rate > 0x7FFFFFFF ? 0 : static_cast<int32_t>(rate);  // 0 is refused below
    info->blockAlign = static_cast<int32_t>(le16(h + 32));
    info->bitsPerSample = static_cast<int32_t>(le16(h + 34));
    const uint32_t dataBytes = le32(h + 40);
    const uint32_t sampleBytes = static_cast<uint32_t>(info->bitsPerSample) / 8;
    info->frameCount =
        sampleBytes && info->channels ? static_cast<int32_t>(dataBytes / sampleBytes / static_cast<uint32_t>(info->channels) & 0x7FFFFFFF) : 0;
    printHeaderLines(info);

    uint64_t fileBytes = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        fileBytes = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    const char* why = refusal(info, dataBytes, fileBytes);
    if (why || std::fseek(file, 44, SEEK_SET) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "velastream: cannot read %s as input: %s\n", path, why ? why : "seek failed");
        std::fclose(file);
        return nullptr;
    }
    return file;
}

int32_t wavReadSamples(FILE* stream, uint8_t* buffer, int32_t samples, const WavInputInfo* info) {
    const size_t width = static_cast<size_t>(info->bitsPerSample / 8);
    if (samples <= 0 || width == 0) return 0;
    const size_t wanted = static_cast<size_t>(samples) * width;
    const size_t got = std::fread(buffer, 1, wanted, stream);
    if (got < wanted) std::memset(buffer + got, 0, wanted - got);
    return static_cast<int32_t>(got / width);
}
