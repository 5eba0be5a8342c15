// The job the probe programs open: LC stereo at 48 kHz, ADTS in memory, which
// the library's own engine codes.
#pragma once
#include "velastream.h"

inline StreamSettings probeJob() {
    StreamSettings s{};
    s.profile = 1;
    s.bitRateKbps = 128;
    s.sampleRate = 48000;
    s.channels = 2;
    s.outputFormat = 2;
    return s;
}
