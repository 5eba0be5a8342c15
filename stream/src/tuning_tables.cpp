// Tuning records of constant bit rate: words 3 to 12, 14 and 20 to 28 as the
// rows give them; each table ends with a key of -1.
#include "tuning_tables.h"

// Plain AAC; key in bit/s per channel at 44100 Hz.
const StreamTuningRecord kCbrTuning[] = {
    {32000, 0, 0, 18.0f, 18.5f, 6.0f, 6.0f, 0.0f, -1.4f, 1.7f, 1.5f, 1.7f, 1.5f, 0, 1000, {}, 0, 0.0f, 0.05f, 0.35f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 30.0f},
    // Short-window noise masking 9.5 dB (6 dB as first tuned): the centre speech of 5.1 at 256 kbit/s, which
    // lands here and codes most of its frames short, was coded coarser than the other channels could afford.
    // Long-window tonal masking 20 dB (11 dB as first tuned, below both neighbouring rows' 18 and 22.5): a
    // steady harmonic complex, as in a surround channel of 5.1 at 256 kbit/s, came out coarser than ffmpeg's;
    // at 22.5 the short-window channels beside it would lose too much to keep their spectra free of holes.
    {40000, 0, 0, 20.0f, 16.0f, 6.0f, 9.5f, 0.0f, -1.4f, 3.0f, 1.5f, 2.0f, 1.5f, 0, 1300, {}, 0, 0.0f, 0.35f, 0.3f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 25.0f},
    // Short-window noise masking 9.5 dB, as in the long window: at 3 dB (below every neighbouring row's) the
    // speech-like channels that code most of their frames short, as 5.1 at 320 kbit/s does here, came out far
    // coarser than at the rates around it.
    {48000, 0, 0, 22.5f, 23.0f, 9.5f, 9.5f, 2.9f, -0.3f, 1.0f, 2.2f, 1.5f, 1.2f, 0, 2250, {}, 0, -1.4f, 0.6f, 0.35f, 5300.0f, 4.0f, 6.0f, 6.75f, 20.0f},
    // Long-window tonal masking 22.5 dB (15.5 as first tuned, below both neighbouring rows' 22.5): a steady
    // tone in one channel, as at 60 kbit/s mono at 48 kHz, was coded so coarsely that its level swung with
    // its phase from frame to frame, with sidebands at -31 dB.
    {56000, 0, 0, 22.5f, 18.0f, 6.0f, 6.0f, 0.0f, -0.7f, 3.0f, 1.5f, 2.0f, 1.5f, 0, 1800, {}, 1, 0.0f, 0.6f, 0.35f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 15.0f},
    {64000, 0, 0, 22.5f, 17.0f, 9.5f, 4.0f, 2.4f, 0.2f, 1.0f, 1.4f, 2.4f, 1.7f, 0, 2250, {}, 1, -1.2f, 0.575f, 0.05f, 6000.0f, 2.0f, 3.75f, 5.25f, 10.0f},
    {72000, 0, 0, 22.5f, 17.0f, 9.5f, 4.0f, 2.4f, 0.2f, 1.0f, 1.4f, 2.4f, 1.7f, 0, 2250, {}, 1, -1.2f, 0.575f, 0.05f, 6000.0f, 2.0f, 3.75f, 5.25f, 10.0f},
    {80000, 0, 0, 22.5f, 21.5f, 9.5f, 8.0f, -1.1f, -1.6f, 1.7f, 1.2f, 2.9f, 1.4f, 0, 2250, {}, 1, -1.2f, 0.0f, 0.25f, 11250.0f, 2.0f, 4.25f, 4.0f, 8.0f},
    {96000, 0, 0, 23.5f, 22.5f, 9.5f, 8.5f, -1.3f, -0.4f, 1.4f, 1.3f, 1.7f, 1.2f, 0, 2250, {}, 1, 1.5f, 0.0f, 0.05f, 14000.0f, 2.0f, 5.25f, 5.0f, 8.0f},
    {112000, 0, 0, 20.0f, 20.0f, 9.0f, 9.0f, 0.0f, 0.0f, 3.0f, 1.5f, 3.0f, 1.5f, 0, 22050, {}, 1, 1.6f, 0.0f, 0.0f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 8.0f},
    {128000, 0, 0, 23.5f, 22.5f, 9.5f, 8.5f, -1.3f, -0.4f, 1.4f, 1.3f, 1.7f, 1.2f, 0, 2250, {}, 1, 1.5f, 0.0f, 0.05f, 14000.0f, 2.0f, 2.0f, 5.0f, 8.0f},
    {144000, 0, 0, 20.0f, 20.0f, 9.0f, 9.0f, 0.3f, 0.3f, 3.0f, 1.5f, 3.0f, 1.5f, 0, 22050, {}, 1, 1.6f, 0.0f, 0.0f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 8.0f},
    {160000, 0, 0, 21.0f, 21.0f, 10.0f, 10.0f, 1.0f, 1.0f, 3.0f, 1.5f, 3.0f, 1.5f, 0, 22050, {}, 1, 1.6f, 0.0f, 0.0f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 8.0f},
    {192000, 0, 0, 21.0f, 21.0f, 10.0f, 10.0f, 1.0f, 1.0f, 3.0f, 1.5f, 3.0f, 1.5f, 0, 22050, {}, 1, 1.6f, 0.0f, 0.0f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 8.0f},
    {225000, 0, 0, 21.0f, 21.0f, 10.0f, 10.0f, 1.0f, 1.0f, 3.0f, 1.5f, 3.0f, 1.5f, 0, 22050, {}, 1, 1.6f, 0.0f, 0.0f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 8.0f},
    {512000, 0, 0, 21.0f, 21.0f, 10.0f, 10.0f, 1.0f, 1.0f, 3.0f, 1.5f, 3.0f, 1.5f, 0, 22050, {}, 1, 1.6f, 0.0f, 0.0f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 10.0f},
    {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f},
};

// SBR, key in bit/s of the whole stream: one coded channel (mono, or parametric stereo).
const StreamTuningRecord kSbrTuningOneChannel[] = {
    {16000, 0, 0, 9.0f, 8.0f, 4.0f, 4.0f, -1.5f, -1.4f, 2.79f, 1.6f, 2.0f, 1.5f, 0, 1000, {}, 1, 0.1f, 0.1f, 0.25f, 4000.0f, 2.0f, kTuningKeep, kTuningKeep, 60.0f},
    {20000, 0, 0, 10.5f, 6.5f, 6.0f, 5.0f, 1.8f, -1.0f, 2.1f, 1.7f, 2.0f, 1.5f, 0, 2250, {}, 1, 1.6f, 0.25f, 0.25f, 4000.0f, 7.75f, kTuningKeep, kTuningKeep, 60.0f},
    {24000, 0, 0, 10.5f, 6.5f, 6.0f, 5.0f, 1.8f, -1.0f, 2.1f, 1.7f, 2.0f, 1.5f, 0, 2250, {}, 1, 1.6f, 0.25f, 0.25f, 4000.0f, 7.75f, kTuningKeep, kTuningKeep, 60.0f},
    {28000, 0, 0, 10.5f, 6.5f, 6.0f, 5.0f, 1.8f, -1.0f, 2.1f, 1.7f, 2.0f, 1.5f, 0, 2250, {}, 1, 1.6f, 0.25f, 0.25f, 4000.0f, 7.75f, kTuningKeep, kTuningKeep, 50.0f},
    {32000, 0, 0, 16.5f, 15.5f, 3.0f, 2.0f, 2.1f, -1.2f, 1.7f, 1.6f, 1.6f, 1.1f, 0, 2250, {}, 1, -0.7f, 0.05f, 0.5f, 3425.0f, 0.0f, kTuningKeep, kTuningKeep, 20.0f},
    {40000, 0, 0, 22.5f, 22.5f, 5.0f, 5.5f, 0.001f, 0.001f, 3.0f, 1.5f, 1.9f, 1.5f, 0, 2500, {}, 1, 0.5f, 0.25f, 0.55f, 2800.0f, 4.25f, kTuningKeep, kTuningKeep, 20.0f},
    {48000, 0, 0, 22.5f, 22.5f, 5.0f, 5.5f, 0.001f, 0.001f, 3.0f, 1.5f, 1.9f, 1.5f, 0, 2500, {}, 1, 0.5f, 0.25f, 0.55f, 2800.0f, 4.25f, kTuningKeep, kTuningKeep, 20.0f},
    {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f},
};

// SBR, two channels at an input rate of 44100 Hz.
const StreamTuningRecord kSbrTuningStereo44100[] = {
    {32000, 0, 0, 13.5f, 15.0f, 8.5f, 3.5f, 1.9f, 1.0f, 2.3f, 2.5f, 1.2f, 1.0f, 0, 1000, {}, 1, 0.1f, 0.25f, 0.2f, 3175.0f, 8.0f, 7.75f, 5.5f, 30.0f},
    {40000, 0, 0, 13.5f, 13.5f, 8.5f, 3.5f, 1.3f, 1.0f, 1.6f, 2.4f, 2.6f, 1.1f, 0, 3250, {}, 1, -1.0f, 0.25f, 0.65f, 3425.0f, 7.75f, 7.75f, 11.5f, 30.0f},
    {48000, 0, 0, 19.0f, 7.0f, 7.0f, 3.5f, -2.4999f, -1.09f, 1.1f, 2.0f, 1.8f, 2.3f, 0, 1000, {}, 1, 1.1f, 0.45f, 0.3f, 3425.0f, 7.0f, 7.0f, 8.5f, 25.0f},
    {56000, 0, 0, 17.5f, 13.0f, 5.5f, 4.0f, 1.7f, 1.3f, 2.5f, 1.7f, 2.0f, 1.5f, 0, 1000, {}, 1, 0.5f, 0.45f, 0.35f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 20.0f},
    {64000, 0, 0, 19.5f, 13.0f, 9.5f, 3.5f, -1.49f, -0.79f, 1.5f, 2.3f, 1.2f, 2.2f, 0, 2250, {}, 1, 0.1f, 0.425f, 0.25f, 3350.0f, 7.75f, 5.0f, 7.0f, 20.0f},
    {80000, 0, 0, 22.5f, 14.5f, 9.5f, 4.0f, 0.0f, -0.2f, 3.0f, 2.4f, 1.2f, 1.3f, 0, 1000, {}, 1, 0.1f, 0.6f, 0.5f, 2800.0f, -0.5f, 5.0f, 9.75f, 15.0f},
    {96000, 0, 0, 22.0f, 23.5f, 9.0f, 6.5f, -1.7f, -1.2f, 2.8f, 2.5f, 1.6f, 1.0f, 0, 4625, {}, 1, 1.8f, 0.25f, 0.325f, 2800.0f, -7.5f, 5.5f, 5.25f, 15.0f},
    {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f},
};

// SBR, two channels at 48000 Hz.
const StreamTuningRecord kSbrTuningStereo48000[] = {
    {32000, 0, 0, 8.5f, 8.0f, 4.5f, 6.0f, 0.1f, -0.8f, 1.2f, 1.7f, 2.0f, 1.5f, 0, 1000, {}, 1, 0.4f, 0.35f, 0.45f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 30.0f},
    {40000, 0, 0, 18.5f, 9.5f, 5.5f, 5.0f, 1.4f, -2.0f, 2.799f, 1.7f, 2.0f, 1.5f, 0, 1000, {}, 1, 0.2f, 0.65f, 0.1f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 30.0f},
    {48000, 0, 0, 6.0f, 10.5f, 4.5f, 4.0f, 0.4f, -2.0f, 2.8f, 1.6f, 2.0f, 1.5f, 0, 2250, {}, 1, -2.5f, 0.65f, 0.075f, 4000.0f, 8.75f, 10.0f, 8.0f, 25.0f},
    {56000, 0, 0, 17.5f, 13.0f, 5.5f, 4.0f, 1.7f, 1.3f, 2.5f, 1.7f, 2.0f, 1.5f, 0, 1000, {}, 1, 0.5f, 0.45f, 0.35f, 6000.0f, 2.0f, kTuningKeep, kTuningKeep, 20.0f},
    {64000, 0, 0, 17.0f, 6.5f, 5.0f, 3.5f, 0.0f, 0.0f, 1.8f, 1.7f, 1.8f, 1.5f, 0, 3250, {}, 1, -1.2f, 0.55f, 0.5f, 4500.0f, 8.25f, 7.75f, 7.75f, 20.0f},
    {80000, 0, 0, 18.0f, 9.0f, 6.0f, 3.5f, 1.8f, 0.7f, 3.0f, 1.5f, 2.0f, 1.5f, 0, 2250, {}, 1, -1.8f, 0.55f, 0.525f, 4000.0f, 6.0f, 6.75f, 8.5f, 15.0f},
    {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f},
};

// SBR, two channels at 88200 Hz.
const StreamTuningRecord kSbrTuningStereo88200[] = {
    {72000, 0, 0, 8.5f, 9.5f, 4.0f, 3.5f, 1.6f, -1.6f, 2.4f, 1.6f, 2.0f, 1.5f, 0, 1750, {}, 1, 0.1f, 0.35f, 0.35f, 4000.0f, 2.0f, kTuningKeep, kTuningKeep, 30.0f},
    {80000, 0, 0, 11.0f, 8.0f, 6.0f, 3.5f, 1.29f, 0.0999f, 2.7f, 1.6f, 2.0f, 1.5f, 0, 2250, {}, 1, -0.2f, 0.35f, 0.35f, 4750.0f, 2.0f, kTuningKeep, kTuningKeep, 30.0f},
    {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f},
};
