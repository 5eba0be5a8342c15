// A 48 kHz 5.1 item whose channels differ in kind, for the stream engine's
// quality bench and its end-to-end tests.
#pragma once
#include <string>

#include "test_support/process.h"

namespace test_support {

// The 5.1 item, made by ffmpeg's filters in WAV order: front left and right
// music (notes over a swelling pink bed), centre speech-like (a voiced
// source with formants in syllables and fricative bursts), LFE low tones,
// surround left castanet-like bursts, surround right a harmonic tone complex.
// Written as a plain 16-bit WAV at path (dir holds ffmpeg's own output); false
// when ffmpeg fails.
bool make_surround_item(const std::string& path, const temp_dir& dir, double seconds);

}  // namespace test_support
