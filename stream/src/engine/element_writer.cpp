/*
 * Serialises coded channels into AAC single and pair elements, nesting element header, window info
 * and channel stream. Each function returns the bits it added, measured from the writer's
 * position. The engine runs the same path once to count and again to write, so a pass must leave
 * the channel records unchanged.
 */
#include "element_writer.h"

#include <cstring>

#include "noiseless.h"
#include "tns.h"

namespace stream_engine {

int writeIcsInfo(const ChannelCoding& ch, BitWriter& w) {
    const size_t start = w.bits();
    w.put(0, 1);  // ics_reserved_bit
    w.put(static_cast<uint32_t>(ch.windowSequence), 2);
    w.put(static_cast<uint32_t>(ch.windowShape), 1);
    // Short frames take 15 bits in all and others 11, because the band count narrows from 6 bits
    // to 4 and seven grouping bits replace the predictor flag.
    if (ch.windowSequence == 2) {
        w.put(static_cast<uint32_t>(ch.maxSfb), 4);
        // scale_factor_grouping: bit w-1 set when window w continues a group.
        uint32_t grouping = 0;
        // Window 1 ends up in the highest bit: lengths {3, 1, 2, 2} give 1100101. The lengths must
        // sum to 8 to fill all seven bits.
        int window = 0;
        for (int g = 0; g < ch.groupCount; ++g)
            for (int i = 0; i < ch.groupLength[g]; ++i, ++window)
                if (window > 0) grouping = (grouping << 1) | (i > 0 ? 1u : 0u);
        w.put(grouping, 7);
    } else {
        w.put(static_cast<uint32_t>(ch.maxSfb), 6);
        w.put(0, 1);  // predictor_data_present
    }
    return static_cast<int>(w.bits() - start);
}

int writeIcs(ChannelCoding& ch, bool commonWindow, BitWriter& w) {
    const size_t start = w.bits();
    w.put(static_cast<uint32_t>(ch.globalGain), 8);
    if (!commonWindow) writeIcsInfo(ch, w);
    // Sections come first because a decoder needs each band's codebook to know what its
    // scalefactor entry means.
    writeSectionData(ch, w);
    // Scalefactor writing may adjust values to what is coded; keep the
    // record unchanged so that counting and writing give the same bits.
    int sf[kMaxBands], noise[kMaxBands];
    std::memcpy(sf, ch.scalefactor, sizeof sf);
    std::memcpy(noise, ch.noiseEnergy, sizeof noise);
    writeScalefactorData(ch, w);
    std::memcpy(ch.scalefactor, sf, sizeof sf);
    std::memcpy(ch.noiseEnergy, noise, sizeof noise);
    w.put(0, 1);  // pulse_data_present
    w.put(ch.tns.present ? 1u : 0u, 1);
    writeTnsData(ch.tns, ch.windowSequence, w);
    w.put(0, 1);  // gain_control_data_present
    writeCodeList(ch, w);
    return static_cast<int>(w.bits() - start);
}

int writeSingle(int id, int tag, ChannelCoding& ch, BitWriter& w) {
    const size_t start = w.bits();
    w.put(static_cast<uint32_t>(id), 3);
    w.put(static_cast<uint32_t>(tag), 4);
    writeIcs(ch, false, w);
    return static_cast<int>(w.bits() - start);
}

int writePair(int tag, ChannelCoding& l, ChannelCoding& r, const PairStereo& st, BitWriter& w) {
    const size_t start = w.bits();
    w.put(ID_CPE, 3);
    w.put(static_cast<uint32_t>(tag), 4);
    w.put(st.commonWindow ? 1u : 0u, 1);
    // The left channel's window info then serves both, so sequence, shape, maxSfb and grouping
    // must match, as codeFrame checks before setting commonWindow.
    if (st.commonWindow) {
        writeIcsInfo(l, w);
        w.put(static_cast<uint32_t>(st.msMaskPresent), 2);
        // One flag is written per grouped band: maxSfb 12 in 4 groups takes 48 bits.
        if (st.msMaskPresent == 1)
            for (int b = 0; b < l.bandCount; ++b) w.put(st.msUsed[b], 1);
    }
    writeIcs(l, st.commonWindow != 0, w);
    writeIcs(r, st.commonWindow != 0, w);
    return static_cast<int>(w.bits() - start);
}

}  // namespace stream_engine
