/*
 * The arrays are declared without a length, so a search must stop at key -1.
 */
#pragma once
#include "tuning.h"

extern const StreamTuningRecord kCbrTuning[];
extern const StreamTuningRecord kSbrTuningOneChannel[];
extern const StreamTuningRecord kSbrTuningStereo44100[];
extern const StreamTuningRecord kSbrTuningStereo48000[];
extern const StreamTuningRecord kSbrTuningStereo88200[];
