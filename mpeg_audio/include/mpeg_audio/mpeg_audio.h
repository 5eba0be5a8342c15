// MPEG-1/2/2.5 Layer I, II and III frame decoder: one call per frame,
// interleaved float PCM at full scale 1.0.
#pragma once
#include <cstdint>

struct mpeg_audio_state;

// What a decoded frame holds.
struct mpeg_audio_frame_info {
    uint16_t samples;      // over all channels
    uint8_t channels;
    uint32_t sample_rate;  // Hz
};

// A zeroed decoder state with its power and gain tables; null when memory runs out.
mpeg_audio_state* mpeg_audio_state_create();

// Decodes the first frame found in `data` into `output` (at least 2304 floats).
// Returns 0 for a frame, 2 when a Layer III frame refers to main data the bit
// reservoir does not hold yet (no output; its own main data is kept), and 1
// when the data holds no decodable frame. `info` describes the frame with
// results 0 and 2.
// With result 0, `bytes_used` receives the offset just past the frame (Layer
// III) or past the last bit read (Layers I and II). With result 2 it is left
// as it was. With result 1 it is left as it was too, except when `length`
// exceeds 65535 and the search stopped where the offset could no longer be
// counted: it then receives the bytes searched in vain (up to the next sync,
// or all of the first 65532), and the next call from there goes on.
uint8_t mpeg_audio_decode_frame(const uint8_t* data, mpeg_audio_state* state, mpeg_audio_frame_info* info,
                                uint32_t length, uint16_t* bytes_used, float* output);

// Clears the overlaps, the synthesis history and the reservoir (after a jump).
void mpeg_audio_state_reset(mpeg_audio_state* state);

void mpeg_audio_state_free(mpeg_audio_state* state);
