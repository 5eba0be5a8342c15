// Inert engine entry points, built only while the engine's own sources are
// absent: the shell then runs end to end and produces empty access units.
#include "engine/engine.h"

#include "state.h"

void engineSetDefaults(StreamEncoderState*) {}

int32_t engineInit(StreamEncoderState*) { return 0; }

void engineSetRateConstants(StreamEncoderState*) {}

void channelElementLayout(StreamElementRecord* elements, int32_t channelCount, int32_t) {
    for (int32_t i = 0; i < channelCount && i < kStreamSlots; ++i) elements[i].present = 1;
}

int32_t engineEncodeFrame(StreamEncoderState*, StreamBitBuffer*) { return 0; }

void engineFree(StreamEncoderState*) {}
