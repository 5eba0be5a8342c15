#include "wav_reader.h"

#include <algorithm>
#include <cstring>

#include "logging.h"
#include "os/files.h"
#include "transport_headers.h"

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The sub-format GUID of integer PCM: the format tag 1 followed by these 14 bytes.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Data sizes from here up stand for "to the end of the file": what writers
// put when the true size does not fit the field.
constexpr uint32_t kSizeUnknown = 0xFFFFFF00;

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, as a top byte of 0x80 or more shifted by 24 would not fit
// an int.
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

// The format chunk's fields; why it cannot be converted, or null.
const char* readFormat(const uint8_t* f, uint32_t size, WavInputInfo* info) {
    // Here size is the length the chunk claims, while f holds at most its first 40 bytes, so
    // nothing past offset 39 may be read. Fields are stored before they are checked, which lets
    // the header lines show the values of a refused file.
    if (size < 16) return "the format chunk is shorter than 16 bytes";
    uint32_t tag = le16(f);
    info->channels = static_cast<int32_t>(le16(f + 2));
    const uint32_t rate = le32(f + 4);
    info->sampleRate = rate > 0x7FFFFFFF ? 0 : static_cast<int32_t>(rate);
    info->blockAlign = static_cast<int32_t>(le16(f + 12));
    info->bitsPerSample = static_cast<int32_t>(le16(f + 14));
    if (tag == kFormatExtensible) {
        if (size < 40 || le16(f + 16) < 22) return "the extensible format chunk is too short";
        if (std::memcmp(f + 26, kGuidTail, sizeof kGuidTail) != 0) return "the sub-format is not a known one";
        // From here the checks below treat plain and extensible files alike.
        tag = le16(f + 24);
    }
    if (tag == 3) return "the samples are floating point (only integer PCM is read)";
    if (tag != kFormatPcm) return "the samples are compressed (only integer PCM is read)";
    if (info->channels < 1 || info->channels > 8) return "the channel count is not 1 to 8";
    const int32_t bits = info->bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return "the sample size is not 8, 16, 24 or 32 bits";
    // Six channels of 24 bits need 18. Together with the checks above this makes blockAlign at
    // least 1, and findData divides by it.
    if (info->blockAlign != info->channels * bits / 8) return "the block align does not match the channels and sample size";
    if (samplingFrequencyIndex(info->sampleRate) < 0) return "the sample rate is not an AAC sampling frequency";
    return nullptr;
}

// Walks the chunks after "RIFF....WAVE" up to "data"; why the file cannot be
// read, or null with the stream at the first sample.
const char* findData(FILE* file, uint64_t fileBytes, WavInputInfo* info) {
    uint8_t h[12];
    if (std::fread(h, 1, 12, file) != 12 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0)
        return "it is not a RIFF/WAVE file";
    uint64_t at = 12;
    bool haveFormat = false;
    for (;;) {
        uint8_t c[8];
        if (at + 8 > fileBytes || !os::seek_file(file, at) || std::fread(c, 1, 8, file) != 8)
            return haveFormat ? "it has no data chunk" : "it has no format chunk";
        const uint32_t size = le32(c + 4);
        at += 8;
        if (std::memcmp(c, "fmt ", 4) == 0) {
            uint8_t f[40] = {};
            const uint32_t take = size < sizeof f ? size : static_cast<uint32_t>(sizeof f);
            if (at + size > fileBytes || std::fread(f, 1, take, file) != take)
                return "the format chunk runs past the end of the file";
            if (const char* why = readFormat(f, size, info)) return why;
            haveFormat = true;
        } else if (std::memcmp(c, "data", 4) == 0) {
            if (!haveFormat) return "the data chunk comes before the format chunk";
            // A file cut short, or one whose size did not fit the field (written
            // to a pipe, or of 4 GiB or more), holds what it holds: its whole
            // sample frames up to its end. A size that fits ends the data where
            // it says: chunks after it are no samples.
            const uint64_t align = static_cast<uint64_t>(info->blockAlign);
            const uint64_t toEnd = (fileBytes - at) / align * align;
            const uint64_t held = size >= kSizeUnknown || at + size > fileBytes ? toEnd : size;
            info->bytesLeft = held;
            info->frameCount = static_cast<int32_t>(std::min<uint64_t>(held / align, INT32_MAX));
            return nullptr;
        }
        at += size + (size & 1);  // chunks are padded to an even length
    }
}

}  // namespace

FILE* wavReadHeader(const char* path, WavInputInfo* info) {
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        printHeaderLines(info);
        return nullptr;
    }
    const int64_t end = os::file_size(file);
    const uint64_t fileBytes = end > 0 ? static_cast<uint64_t>(end) : 0;
    const char* why = findData(file, fileBytes, info);
    printHeaderLines(info);
    if (why) {
        std::fflush(stdout);
        std::fprintf(stderr, "velastream: cannot read %s as input: %s\n", path, why);
        std::fclose(file);
        return nullptr;
    }
    return file;
}

int32_t wavReadSamples(FILE* stream, uint8_t* buffer, int32_t samples, WavInputInfo* info) {
    const size_t width = static_cast<size_t>(info->bitsPerSample / 8);
    if (samples <= 0 || width == 0) return 0;
    const size_t wanted = static_cast<size_t>(samples) * width;
    // Chunks after the data (tags, cue points) are not samples.
    const size_t allowed = static_cast<size_t>(std::min<uint64_t>(wanted, info->bytesLeft));
    const size_t got = std::fread(buffer, 1, allowed, stream);
    info->bytesLeft -= got;
    if (got < wanted) std::memset(buffer + got, wavSilenceByte(info->bitsPerSample), wanted - got);
    return static_cast<int32_t>(got / width);
}

bool wavOutputIsTheInput(const char* inputPath, const char* outputPath) {
    if (!inputPath || !outputPath || !os::same_file(inputPath, outputPath)) return false;
    logError(-1, "The output file %s is the input file", outputPath);
    return true;
}

FILE* createOutputFile(const char* inputPath, const char* outputPath) {
    if (wavOutputIsTheInput(inputPath, outputPath)) return nullptr;
    FILE* file = outputPath ? std::fopen(outputPath, "wb") : nullptr;
    if (!file) logError(-1, "Cannot create the output file %s", outputPath && outputPath[0] ? outputPath : "(none)");
    return file;
}
