// The AudioSpecificConfig a session describes its stream with.
#include <cstdint>

namespace velacodec {

uint32_t aacenc_audio_specific_config(uint32_t sample_rate, uint32_t channels, bool sbr, bool ps,
                                      uint8_t* buffer, uint32_t length) {
    static constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                            22050, 16000, 12000, 11025, 8000,  7350};
    auto index_of = [](uint32_t rate) -> uint32_t {
        for (uint32_t i = 0; i < 13; ++i)
            if (kRates[i] == rate) return i;
        return 15;
    };
    const uint32_t ch = ps ? 1 : channels;
    const uint32_t needed = sbr ? 5 : 2;
    if (!buffer || length < needed) return needed;
    const uint32_t i = index_of(sbr ? sample_rate / 2 : sample_rate);
    // audioObjectType 2 (5 bits), samplingFrequencyIndex (4), channelConfiguration (4),
    // frameLengthFlag, dependsOnCoreCoder, extensionFlag all 0.
    buffer[0] = static_cast<uint8_t>(0x10 | (i >> 1));
    buffer[1] = static_cast<uint8_t>((((i & 1) << 7) | (ch << 3)) & 0xFF);
    if (sbr) {
        // syncExtensionType 0x2B7, extensionAudioObjectType 5, sbrPresentFlag 1,
        // extensionSamplingFrequencyIndex of the input rate.
        buffer[2] = 0x56;
        buffer[3] = 0xE5;
        buffer[4] = static_cast<uint8_t>(0x80 | (index_of(sample_rate) << 3));
    }
    return needed;
}

}  // namespace velacodec
