// Syntax elements of one access unit: ics_info, individual_channel_stream,
// single channel, channel pair and LFE elements, and the closing ID_END.
#pragma once
#include <cstdint>

#include "bit_writer.h"
#include "channel_state.h"

namespace stream_engine {

enum ElementId : int { ID_SCE = 0, ID_CPE = 1, ID_LFE = 3, ID_END = 7 };

struct PairStereo {
    int commonWindow = 0;
    int msMaskPresent = 0;         // 0 or 1
    uint8_t msUsed[kMaxBands] = {};  // per grouped band
};

int writeIcsInfo(const ChannelCoding& ch, BitWriter& w);
// individual_channel_stream; the code list must be built.
int writeIcs(ChannelCoding& ch, bool commonWindow, BitWriter& w);
int writeSingle(int id, int tag, ChannelCoding& ch, BitWriter& w);
int writePair(int tag, ChannelCoding& left, ChannelCoding& right, const PairStereo& stereo, BitWriter& w);

}  // namespace stream_engine
