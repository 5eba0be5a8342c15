// Helpers of the export path over the MP4 file layer: AudioSpecificConfig
// bytes, MP4 samples as ADTS frames, and the RTP hint track of an AAC track
// (mpeg4-generic payload with AAC-hbr access-unit headers).
#pragma once
#include <cstdint>

#include "mp4file/mp4file.h"

namespace velaplug {

// Index of a rate in the standard sampling-frequency table; 15 when absent.
uint8_t AdtsSamplingIndex(int rate);
// Rate and channel configuration from the first bytes of an AudioSpecificConfig
// of `length` bytes (0 when the bytes are too few).
uint32_t AscGetSamplingRate(const uint8_t* config, uint32_t length);
uint8_t AscGetChannels(const uint8_t* config, uint32_t length);

// New malloc'd buffers of 2 (plain) and 5 bytes (SBR signalled with its
// extension rate of twice the core rate). Rates outside the table are
// refused: their index 15 would need the explicit frequency the two-byte form
// has no room for.
bool MakeAudioSpecificConfig(uint8_t** out, uint32_t* length, int objectTypeMinusOne, int rate, int channels);
bool MakeSbrAudioSpecificConfig(uint8_t** out, uint32_t* length, int objectTypeMinusOne, int coreRate,
                                int channels);
// Seven channels as the stream engine codes them (SCE, CPE, CPE, CPE; no
// channel configuration fits): configuration 0 with a program config element
// of front C and L/R, a side and a back pair; 10 malloc'd bytes, or 13 with
// SBR signalled as in the five-byte form (`rate` is then the core rate).
bool MakeSevenChannelAudioSpecificConfig(uint8_t** out, uint32_t* length, int objectTypeMinusOne, int rate,
                                         bool sbr = false);

// One ADTS frame (7-byte header, no CRC) around `length` payload bytes, in a
// new malloc'd buffer.
bool WriteAdtsHeader(const uint8_t* payload, uint16_t length, bool isMpeg2, int profile, uint32_t samplingFrequency,
                     int channelConfiguration, uint8_t** out, int* outLength);
// One MP4 sample of an AAC track as one ADTS frame (malloc'd). The track's
// format is cached between calls for the same file and track.
bool Mp4SampleToAdts(MP4FileHandle file, MP4TrackId track, MP4SampleId sample, uint8_t** out, uint32_t* outLength);
// Forgets the cached track format (a new file may reuse a freed handle's address).
void ResetAdtsTrackCache();
// Writes every sample of the AAC track as ADTS frames into a new file at
// `path`. Samples that cannot be converted are left out; false when the file
// could not be created, a write failed or no frame was written.
bool ExportTrackToRawFile(MP4FileHandle file, MP4TrackId track, const char* path);

// Adds an RTP hint track for an MPEG-4 audio track; false (and no hint track)
// when the track cannot be hinted.
bool AddHintTrack(MP4FileHandle file, MP4TrackId track, const char* payloadName, bool interleave,
                  uint16_t maxPayloadSize);
bool HintIsmaAudio(MP4FileHandle file, MP4TrackId track, bool interleave, uint16_t maxPayloadSize);

}  // namespace velaplug
