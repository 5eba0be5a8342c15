/*
 * Builds the bit-level framing around encoded AAC data: stream and frame headers, the program
 * config element, filler and window grouping. Writers that go through BitSink run the same code to
 * count or to write, so a size computed beforehand matches the bits written later, provided the
 * state and the starting bit position are the same. The channel count and LFE flag decide the
 * layout: adtsChannelConfiguration gives a standard number or 0, and 0 makes
 * writeProgramConfigRawElement spell the layout out. The ADIF header is finished last, because its
 * bit rate needs the final totals in the encoder state.
 */
#include "transport_headers.h"

#include <cstdio>

#include "bit_buffer.h"
#include "state.h"

namespace {

// The position in this table is the 4-bit index put in the headers, so the order must not change:
// 44100 is index 4.
constexpr int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

enum { ID_SCE = 0, ID_CPE = 1, ID_LFE = 3, ID_PCE = 5, ID_FIL = 6 };

struct PceElement {
    int32_t isCpe;
    int32_t tag;
};

// The element layout of the engine, described by position.
struct PceLayout {
    // Array entries at or past their count are uninitialised; read only those below it.
    PceElement front[2];
    int32_t frontCount = 0;
    PceElement side[1];
    int32_t sideCount = 0;
    PceElement back[2];
    int32_t backCount = 0;
    int32_t lfeCount = 0;  // one LFE of tag 0 at most
};

// Tags number SCEs and CPEs separately, so an SCE and a CPE may both have tag 0. Seven channels
// become SCE 0 and CPE 0 in front, CPE 1 at the side and CPE 2 at the back: 1 + 2 + 2 + 2.
PceLayout pceLayout(int32_t channels, int32_t lfeFlag) {
    PceLayout l;
    if (channels == 1) l.front[l.frontCount++] = {0, 0};
    if (channels == 2) l.front[l.frontCount++] = {1, 0};
    if (channels >= 3) {
        l.front[l.frontCount++] = {0, 0};
        l.front[l.frontCount++] = {1, 0};
    }
    if (channels == 4) l.back[l.backCount++] = {0, 1};
    if (channels == 5 || channels == 6) l.back[l.backCount++] = {1, 1};
    if (channels == 6) l.lfeCount = 1;  // 5.1: the sixth channel is the LFE
    if (channels >= 7) {
        l.side[l.sideCount++] = {1, 1};
        l.back[l.backCount++] = {1, 2};
    }
    if (channels == 8) {
        if (lfeFlag)
            l.lfeCount = 1;
        else
            l.back[l.backCount++] = {0, 1};
    }
    return l;
}

struct BitSink {
    StreamBitBuffer* bits;
    int write;
    // Lets a count made in the middle of a buffer include the same padding as the real write.
    uint32_t startBits;  // the buffer's bit count when the writer began
    int32_t count = 0;
    void put(uint32_t value, int n) {
        if (write) bitBufferPutValue(bits, value, n);
        count += n;
    }
    // Alignment relative to the buffer's start, also while counting.
    void align() {
        // With startBits 56 and 57 bits put, the position is 113 and 7 zero bits follow. The outer
        // modulo turns a padding of 8 into 0 when the position is already aligned.
        const uint32_t position = startBits + static_cast<uint32_t>(count);
        put(0, static_cast<int>((8 - position % 8) % 8));
    }
};

void putProgramConfig(BitSink& out, const StreamEncoderState* s) {
    const PceLayout l = pceLayout(s->channelCount, s->lfeFlag);
    out.put(0, 4);  // element_instance_tag
    out.put(static_cast<uint32_t>(s->profileField), 2);
    out.put(static_cast<uint32_t>(samplingFrequencyIndex(s->coreSampleRate)), 4);
    out.put(static_cast<uint32_t>(l.frontCount), 4);
    out.put(static_cast<uint32_t>(l.sideCount), 4);
    out.put(static_cast<uint32_t>(l.backCount), 4);
    out.put(static_cast<uint32_t>(l.lfeCount), 2);
    out.put(0, 3);  // num_assoc_data_elements
    out.put(0, 4);  // num_valid_cc_elements
    out.put(0, 1);  // mono_mixdown_present
    out.put(0, 1);  // stereo_mixdown_present
    out.put(0, 1);  // matrix_mixdown_idx_present
    // The element lists must follow in the order of the counts above, since a reader uses those
    // counts to find where one list ends.
    for (int32_t i = 0; i < l.frontCount; ++i) {
        out.put(static_cast<uint32_t>(l.front[i].isCpe), 1);
        out.put(static_cast<uint32_t>(l.front[i].tag), 4);
    }
    for (int32_t i = 0; i < l.sideCount; ++i) {
        out.put(static_cast<uint32_t>(l.side[i].isCpe), 1);
        out.put(static_cast<uint32_t>(l.side[i].tag), 4);
    }
    for (int32_t i = 0; i < l.backCount; ++i) {
        out.put(static_cast<uint32_t>(l.back[i].isCpe), 1);
        out.put(static_cast<uint32_t>(l.back[i].tag), 4);
    }
    for (int32_t i = 0; i < l.lfeCount; ++i) out.put(0, 4);  // lfe_element_tag_select
    out.align();
    out.put(0, 8);  // comment_field_bytes
}

}  // namespace

int32_t samplingFrequencyIndex(int32_t sampleRate) {
    for (int32_t i = 0; i < 12; ++i)
        if (kRates[i] == sampleRate) return i;
    return -1;
}

int32_t adtsChannelConfiguration(const StreamEncoderState* s) {
    // 5.1 is always SCE, CPE, CPE, LFE (configuration 6); 8 channels ending in
    // an LFE are SCE, CPE, CPE, CPE, LFE (configuration 7).
    if (s->channelCount >= 1 && s->channelCount <= 6) return s->channelCount;
    if (s->channelCount == 8 && s->lfeFlag) return 7;
    return 0;
}

// Counting returns before the buffer is touched. The fields below add up to the same 56 bits.
int32_t writeAdtsHeader(StreamEncoderState* s, StreamBitBuffer* bits, uint32_t frameBits, int write) {
    if (!write) return 56;
    uint32_t frameLength = (frameBits + 7) / 8;
    // The length field has 13 bits, so 8191 bytes is the largest value it can hold.
    if (frameLength > 0x1FFF) frameLength = 0x1FFF;
    const int32_t index = samplingFrequencyIndex(s->coreSampleRate);
    bitBufferPutValue(bits, 0xFFF, 12);
    bitBufferPutValue(bits, s->mpeg4Id == 1 ? 0 : 1, 1);
    bitBufferPutValue(bits, 0, 2);  // layer
    bitBufferPutValue(bits, 1, 1);  // protection_absent
    bitBufferPutValue(bits, static_cast<uint32_t>(s->profileField), 2);
    bitBufferPutValue(bits, static_cast<uint32_t>(index < 0 ? 15 : index), 4);
    bitBufferPutValue(bits, 0, 1);  // private_bit
    bitBufferPutValue(bits, static_cast<uint32_t>(adtsChannelConfiguration(s)), 3);
    bitBufferPutValue(bits, 0, 4);  // original_copy, home, copyright bits
    bitBufferPutValue(bits, frameLength, 13);
    bitBufferPutValue(bits, 0x7FF, 11);  // adts_buffer_fullness: variable rate
    bitBufferPutValue(bits, 0, 2);       // one raw data block
    return 56;
}

// A counting call needs the same buffer position as the write, because the padding depends on it.
// Seven channels starting at bit 56 take 3 + 34 + 20 bits, 7 of padding and 8 for the comment
// length: 72.
int32_t writeProgramConfigRawElement(const StreamEncoderState* s, StreamBitBuffer* bits, int write) {
    if (adtsChannelConfiguration(s) != 0) return 0;
    BitSink out{bits, write, bits ? bitBufferBitCount(bits) : 0};
    out.put(ID_PCE, 3);
    putProgramConfig(out, s);
    return out.count;
}

int32_t writeAdifHeaderBits(const StreamEncoderState* s, StreamBitBuffer* bits, uint32_t bitRate, int write) {
    BitSink out{bits, write, bits ? bitBufferBitCount(bits) : 0};
    out.put('A', 8);
    out.put('D', 8);
    out.put('I', 8);
    out.put('F', 8);
    out.put(0, 1);  // copyright_id_present
    out.put(0, 1);  // original_copy
    out.put(0, 1);  // home
    out.put(0, 1);  // bitstream_type: constant rate
    out.put(bitRate > 0x7FFFFF ? 0x7FFFFF : bitRate, 23);
    out.put(0, 4);   // num_program_config_elements: one follows
    out.put(0, 20);  // adif_buffer_fullness
    putProgramConfig(out, s);
    return out.count;
}

// The division is exact: counting from bit 0, the config element ends aligned and adds one whole
// byte. Mono gives 83 + 34 + 5 + 6 + 8 = 136 bits, or 17 bytes.
int32_t adifHeaderSize(const StreamEncoderState* s) { return writeAdifHeaderBits(s, nullptr, 0, 0) / 8; }

int32_t writeAdifHeader(StreamEncoderState* s) {
    const int32_t headerBits = writeAdifHeaderBits(s, nullptr, 0, 0);
    // The header counts towards the average bit rate. This happens before the early return, and a
    // second call would add it again.
    s->totalBits += static_cast<uint64_t>(headerBits);
    if (samplingFrequencyIndex(s->coreSampleRate) < 0 || !s->outputFile) return 1;
    // An empty stream (no frame after the first) has no duration: bit rate 0.
    uint32_t bitRate = 0;
    if (s->frameCounter > 0) {
        // A frame stands for 1024 samples at the core rate: 375 frames at 48000 Hz last 8 seconds,
        // so 1024000 total bits give 128000 bits per second.
        const double seconds = static_cast<double>(static_cast<float>(s->frameCounter) /
                                                   (static_cast<float>(s->coreSampleRate) / 1024.0f));
        const double rate = static_cast<double>(s->totalBits) / seconds;
        // The limit is tested on the double, before the conversion, because converting a value too
        // large for uint32_t is undefined.
        bitRate = rate >= 0x7FFFFF ? 0x7FFFFF : static_cast<uint32_t>(rate);
    }
    StreamBitBuffer* bits = bitBufferCreate(headerBits);
    if (!bits) return 1;
    writeAdifHeaderBits(s, bits, bitRate, 1);
    const size_t bytes = static_cast<size_t>(headerBits / 8);
    int32_t result = 0;
    // Overwrites the start of the file in place, so the space reserved there must equal this size.
    // The file position is left after the header, not at the end.
    if (std::fseek(s->outputFile, 0, SEEK_SET) != 0 || std::fwrite(bits->bytes, 1, bytes, s->outputFile) != bytes)
        result = 1;
    bitBufferFree(bits);
    return result;
}

int32_t writeFillElement(StreamBitBuffer* bits, int32_t b, int write) {
    while (b >= 7) {
        // An element costs 7 bits plus 8 per payload byte, so 100 bits give 11 bytes, use 95 and
        // leave 5.
        int32_t count = (b - 7) / 8;
        if (count > 14) {
            // A count field of 15 announces an extra byte holding count - 15, which limits an
            // element to 270. That byte is itself one of the counted bytes, hence count - 1 zeros
            // after it. Larger amounts take further rounds: 2180 bits use 2167, then 7, and leave
            // 6.
            if (count > 270) count = 270;
            if (write) {
                bitBufferPutValue(bits, ID_FIL, 3);
                bitBufferPutValue(bits, 15, 4);
                bitBufferPutValue(bits, static_cast<uint32_t>(count - 15), 8);
                for (int32_t i = 0; i < count - 1; ++i) bitBufferPutValue(bits, 0, 8);
            }
        } else if (write) {
            bitBufferPutValue(bits, ID_FIL, 3);
            bitBufferPutValue(bits, static_cast<uint32_t>(count), 4);
            for (int32_t i = 0; i < count; ++i) bitBufferPutValue(bits, 0, 8);
        }
        b -= 7 + 8 * count;
    }
    return b;
}

// Returns the field's value, not a bit count, and writes nothing. Lengths 3, 1, 4 put the windows
// in groups 0 0 0 1 2 2 2 2 and give binary 1100111, or 103.
int32_t writeScaleFactorGrouping(const int32_t* groupLengths, int32_t groups) {
    int32_t groupOf[8] = {};
    int32_t window = 0;
    for (int32_t g = 0; g < groups; ++g)
        for (int32_t i = 0; i < groupLengths[g] && window < 8; ++i) groupOf[window++] = g;
    int32_t value = 0;
    // A set bit means the window shares its predecessor's group; window 1 is the top bit. Window 0
    // has no predecessor, hence 7 bits for 8 windows.
    for (int32_t w = 1; w < 8; ++w)
        if (groupOf[w] == groupOf[w - 1]) value |= 1 << (7 - w);
    return value;
}

int32_t countPredictorFlag(StreamBitBuffer* bits, int write) {
    if (write) bitBufferPutValue(bits, 0, 1);
    return 1;
}
