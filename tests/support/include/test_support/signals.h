// Generated test signals: interleaved float samples, full scale 1.0.
#pragma once
#include <cstdint>
#include <vector>

namespace test_support {

// A sine of `freq` Hz at `amplitude` on every channel (channel c phase-shifted by c * 0.5 rad).
std::vector<float> sine(unsigned rate, unsigned channels, double seconds, double freq, double amplitude = 0.5);
// Seeded white noise, uniform in [-amplitude, amplitude], independent per channel.
std::vector<float> noise(unsigned rate, unsigned channels, double seconds, double amplitude = 0.3, uint32_t seed = 1);
// Short decaying bursts every `period` seconds over low-level noise: forces short windows.
std::vector<float> clicks(unsigned rate, unsigned channels, double seconds, double period = 0.1);
// A rich mixture (chord plus a sweep plus noise) that exercises most coding tools.
std::vector<float> music_like(unsigned rate, unsigned channels, double seconds, uint32_t seed = 7);
std::vector<float> silence(unsigned rate, unsigned channels, double seconds);
// A stereo sine of `freq` Hz whose right channel lags by `degrees` and whose
// left channel is `left_db` louder, the right one at `amplitude`.
std::vector<float> phased_pair(unsigned rate, double seconds, double freq, double degrees, double left_db,
                               double amplitude);

}  // namespace test_support
