// The channel table printed before decoding, and the WAV speaker mask.
#include "decode.h"
#include "status.h"

namespace veladec {

// Positions of 10 and above give an empty string and never index past the table.
const char* channel_position_name(uint8_t position) {
    static const char* const names[10] = {"Unknown",    "Center front", "Left front", "Right front", "Left side",
                                          "Right side", "Left back",    "Right back", "Center back", "LFE"};
    return position < 10 ? names[position] : "";
}

// 0x3F sets the six lowest speaker bits: front left, front right, front center, LFE, back left and
// back right. A nonzero mask also makes the audio writer use the extensible header and WAV order;
// zero leaves both off.
uint32_t wav_channel_mask(const aacdlib_frame_info& frame) {
    return frame.channels == 6 && frame.num_lfe_channels != 0 ? 0x3F : 0;
}

void print_channel_info(const aacdlib_frame_info& frame) {
    bool reordered = wav_channel_mask(frame) != 0;
    status_printf(stderr, "  ---------------------\n");
    // LFE channels are counted apart from the rest: six channels with one LFE print as 5.1.
    if (frame.num_lfe_channels)
        status_printf(stderr, " | Config: %2d.%d Ch     |", frame.channels - frame.num_lfe_channels,
                      frame.num_lfe_channels);
    else
        status_printf(stderr, " | Config: %2d Ch       |", frame.channels);
    status_printf(stderr, reordered ? " WARNING: channels are reordered according to\n" : "\n");
    status_printf(stderr, "  ---------------------");
    status_printf(stderr, reordered ? "  MS defaults defined in WAVE_FORMAT_EXTENSIBLE\n" : "\n");
    status_printf(stderr, " | Ch |    Position    |\n");
    status_printf(stderr, "  ---------------------\n");
    // Rows follow the order of channel_position in the frame, which the speaker mask does not
    // alter.
    for (int i = 0; i < frame.channels; ++i)
        status_printf(stderr, " | %.2d | %-14s |\n", i, channel_position_name(frame.channel_position[i]));
    status_printf(stderr, "  ---------------------\n");
    status_printf(stderr, "\n");
}

}  // namespace veladec
