#include "resampler.h"

StreamResampler* resamplerCreate(float, int32_t, int32_t, float, int32_t*) { return nullptr; }
int32_t resamplerProcess(StreamResampler*, const int16_t*, float**) { return 0; }
int32_t resamplerOutputCapacity(const StreamResampler*) { return 0; }
void resamplerFree(StreamResampler*) {}
