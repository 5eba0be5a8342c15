// A long-window channel record with the 44.1 kHz band table, cleared.
#pragma once
#include "aac_tables/aac_tables.h"
#include "channel_state.h"

inline const aac_tables::swb_table& longLayout44k(stream_engine::ChannelCoding& ch, int maxSfb) {
    const auto& t = aac_tables::swb_tables[4];
    ch = stream_engine::ChannelCoding{};
    ch.windowSequence = 0;
    ch.numSwb = t.num_swb_long;
    for (int b = 0; b <= ch.numSwb; ++b) ch.swbOffset[b] = t.long_offsets[b];
    ch.maxSfb = maxSfb;
    return t;
}
