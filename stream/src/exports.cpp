// The six exports: engine choice and dispatch.
#include "fp_mode.h"
#include "logging.h"
#include "open.h"
#include "sbr_hooks.h"
#include "talvia_binding.h"
#include "velastream.h"

namespace {

// Values outside a setting's vocabulary would lose the stream without a word.
bool settingsKnown(const StreamSettings& s) {
    // Each setting runs from 0 to its row's last value, so outputFormat 2 passes while 3 and -1
    // fail. Extending a vocabulary means raising last here.
    const struct {
        const char* name;
        int32_t value, last;
    } fields[] = {{"inputMode", s.inputMode, 1}, {"outputMode", s.outputMode, 1}, {"outputFormat", s.outputFormat, 2}};
    // The first unknown value ends the check, so one open logs at most one of these errors.
    for (const auto& f : fields) {
        if (f.value < 0 || f.value > f.last) {
            logError(-1, "%s %d is not one of 0 to %d", f.name, f.value, f.last);
            return false;
        }
    }
    return true;
}

StreamEncoderState* openFrom(const StreamOpenRequest& request) {
    // The mode belongs to the calling thread, so open, encode and close each set it again: a host
    // may make these calls from different threads.
    setEngineFloatingPointMode();
    // The order matters: the null test guards the dereference in settingsKnown, and neither
    // engine's open runs before the TalviaIPP check has passed. A null return is all the caller
    // gets.
    if (!request.settings || !settingsKnown(*request.settings) || !talviaIppRequire()) return nullptr;
    if (streamUsesCodecLibrary(*request.settings)) return codecPathOpen(request);
    return ownEngineOpen(request);
}

}  // namespace

extern "C" {

StreamEncoderState* aacStreamOpenEx(StreamSettings* settings) {
    return openFrom(StreamOpenRequest{settings, StreamOpenKind::extended, {}});
}

StreamEncoderState* aacStreamOpen32(int32_t inputMode, int32_t outputMode, int32_t sampleRate, int32_t bitRateKbps,
                                    int32_t channels, int32_t lfeFlag, int32_t rateMode, int32_t profile,
                                    int32_t outputFormat, int32_t bandwidthHz, int32_t pns, int32_t complexity,
                                    const char* inputPath, const char* outputPath, int32_t reserved1,
                                    int32_t reserved2, int32_t reserved3, int32_t reserved4) {
    StreamSettings settings{};
    settings.inputMode = inputMode;
    settings.outputMode = outputMode;
    settings.profile = profile;
    settings.bitRateKbps = bitRateKbps;
    settings.rateMode = rateMode;
    settings.sampleRate = sampleRate;
    settings.channels = channels;
    settings.lfeFlag = lfeFlag;
    settings.bandwidthHz = bandwidthHz;
    settings.pns = pns;
    settings.outputFormat = outputFormat;
    settings.complexity = complexity;
    settings.inputPath = inputPath;
    settings.outputPath = outputPath;
    // The request points at the record on this stack frame, so an open may use it only until it
    // returns. The kind lets the own engine apply its positional differences.
    return openFrom(StreamOpenRequest{&settings, StreamOpenKind::positional,
                                      {reserved1, reserved2, reserved3, reserved4}});
}

int32_t aacStreamEncodeFrame32(StreamEncoderState* handle, const int16_t* pcm, uint8_t* out, int32_t sampleCount,
                               int32_t* outBytes) {
    setEngineFloatingPointMode();
    if (handle->usesCodecLibrary) return codecPathEncode(handle, pcm, out, sampleCount, outBytes);
    return ownEngineEncode(handle, pcm, out, sampleCount, outBytes);
}

void ResetSbrHeaders(StreamEncoderState* handle) {
    // A null handle, a codec library stream or one without SBR has no headers to reset here, and
    // the call does nothing.
    if (!handle || handle->usesCodecLibrary || !handle->sbrEnabled) return;
    // Two bounds hold: slots past the channel count are left alone, and the index stays below
    // kStreamInputSlots.
    for (int32_t slot = 0; slot < handle->inputChannelCount && slot < kStreamInputSlots; ++slot)
        sbrResetHeaders(&handle->sbr[slot]);
}

int32_t aacStreamClose32(StreamEncoderState* handle) {
    setEngineFloatingPointMode();
    // A second close finds nothing left to release.
    if (handle->closed) return 0;
    // Set before the release starts, so a close that reports failure is not run again by a later
    // close or by the destroy.
    handle->closed = 1;
    if (handle->usesCodecLibrary) return codecPathClose(handle);
    return streamClose(handle);
}

// A handle destroyed without its close still releases its engine and files.
void aacStreamDestroy32(StreamEncoderState* handle) {
    if (!handle) return;
    // The close has to come first because it works on the state that the next line frees. Its
    // status is dropped, as this export returns nothing.
    if (!handle->closed) aacStreamClose32(handle);
    streamStateFree(handle);
}

}  // extern "C"
