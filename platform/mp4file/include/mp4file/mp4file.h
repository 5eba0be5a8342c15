// The MP4 file layer: creating, reading, modifying and optimising MP4 files,
// their audio and hint tracks, samples and item-list metadata.
// Buffers and strings handed out (configurations, samples, metadata texts,
// base-16 texts) are allocated with malloc and belong to the caller.
#pragma once
#include <cstdint>

struct mp4file_object;
using MP4FileHandle = mp4file_object*;
using MP4TrackId = uint32_t;
using MP4SampleId = uint32_t;
using MP4Timestamp = uint64_t;
using MP4Duration = uint64_t;

inline constexpr MP4FileHandle MP4_INVALID_FILE_HANDLE = nullptr;
inline constexpr MP4TrackId MP4_INVALID_TRACK_ID = 0;
inline constexpr MP4SampleId MP4_INVALID_SAMPLE_ID = 0;
inline constexpr MP4Duration MP4_INVALID_DURATION = ~uint64_t{0};
inline constexpr uint8_t MP4_MPEG4_AUDIO_TYPE = 0x40;
inline constexpr uint8_t MP4_SET_DYNAMIC_PAYLOAD = 0xFF;
inline constexpr const char* MP4_AUDIO_TRACK_TYPE = "soun";
inline constexpr const char* MP4_VIDEO_TRACK_TYPE = "vide";
inline constexpr const char* MP4_HINT_TRACK_TYPE = "hint";

// Files. A handle from MP4Create or MP4Modify writes its moov at MP4Close.
MP4FileHandle MP4Read(const char* path, uint32_t verbosity = 0);
MP4FileHandle MP4Create(const char* path, uint32_t verbosity = 0, bool use64bit = false, bool extensible = false);
MP4FileHandle MP4Create(const char16_t* path, uint32_t verbosity = 0, bool use64bit = false, bool extensible = false);
// A file with movie fragments is not opened for modifying (null), nor
// optimised or made ISMA compliant (false); it stays untouched.
MP4FileHandle MP4Modify(const char* path, uint32_t verbosity = 0, bool extensible = false);
// Returns false when the file could not be completed; a modified original stays intact.
bool MP4Close(MP4FileHandle file);
// Rewrites the file with the moov first and the chunks interleaved in time.
bool MP4Optimize(const char* path, const char* new_path = nullptr, uint32_t verbosity = 0);
// Adds the iods with inline OD and scene streams and the movie SDP lines.
bool MP4MakeIsmaCompliant(const char* path, uint32_t verbosity = 0, bool add_isma_compliance_sdp = true);

// Track creation and writing.
bool MP4SetTimeScale(MP4FileHandle file, uint32_t value);
MP4TrackId MP4AddAudioTrack(MP4FileHandle file, uint32_t time_scale, MP4Duration sample_duration,
                            uint8_t audio_type = MP4_MPEG4_AUDIO_TYPE);
bool MP4SetAudioProfileLevel(MP4FileHandle file, uint8_t value);
bool MP4SetTrackESConfiguration(MP4FileHandle file, MP4TrackId track, const uint8_t* config, uint32_t size);
// A duration of MP4_INVALID_DURATION takes the track's fixed sample duration.
bool MP4WriteSample(MP4FileHandle file, MP4TrackId track, const uint8_t* bytes, uint32_t size,
                    MP4Duration duration = MP4_INVALID_DURATION, MP4Duration rendering_offset = 0,
                    bool is_sync_sample = true);
bool MP4DeleteTrack(MP4FileHandle file, MP4TrackId track);

// Queries. Sample ids start at 1; times are in the track's time scale.
uint32_t MP4GetNumberOfTracks(MP4FileHandle file, const char* type = nullptr, uint8_t sub_type = 0);
MP4TrackId MP4FindTrackId(MP4FileHandle file, uint16_t index, const char* type = nullptr, uint8_t sub_type = 0);
// The handler type as a four-character text owned by the file (valid while the
// track exists); null for an unknown track.
const char* MP4GetTrackType(MP4FileHandle file, MP4TrackId track);
uint8_t MP4GetTrackEsdsObjectTypeId(MP4FileHandle file, MP4TrackId track);
uint8_t MP4GetTrackAudioType(MP4FileHandle file, MP4TrackId track);
uint8_t MP4GetTrackAudioMpeg4Type(MP4FileHandle file, MP4TrackId track);
bool MP4GetTrackESConfiguration(MP4FileHandle file, MP4TrackId track, uint8_t** config, uint32_t* size);
uint32_t MP4GetTrackTimeScale(MP4FileHandle file, MP4TrackId track);
MP4Duration MP4GetTrackDuration(MP4FileHandle file, MP4TrackId track);
uint32_t MP4GetTrackNumberOfSamples(MP4FileHandle file, MP4TrackId track);
uint32_t MP4GetTrackMaxSampleSize(MP4FileHandle file, MP4TrackId track);
uint32_t MP4GetTrackBitRate(MP4FileHandle file, MP4TrackId track);
uint32_t MP4GetSampleSize(MP4FileHandle file, MP4TrackId track, MP4SampleId sample);
MP4Duration MP4GetSampleDuration(MP4FileHandle file, MP4TrackId track, MP4SampleId sample);
MP4Duration MP4GetSampleRenderingOffset(MP4FileHandle file, MP4TrackId track, MP4SampleId sample);
MP4Timestamp MP4GetSampleTime(MP4FileHandle file, MP4TrackId track, MP4SampleId sample);
MP4SampleId MP4GetSampleIdFromTime(MP4FileHandle file, MP4TrackId track, MP4Timestamp when,
                                   bool want_sync_sample = false);
// With *bytes null a buffer is allocated; otherwise *size must hold its capacity.
bool MP4ReadSample(MP4FileHandle file, MP4TrackId track, MP4SampleId sample, uint8_t** bytes, uint32_t* size,
                   MP4Timestamp* start_time = nullptr, MP4Duration* duration = nullptr,
                   MP4Duration* rendering_offset = nullptr, bool* is_sync_sample = nullptr);

// Item-list metadata (moov/udta/meta, handler "mdir").
bool MP4SetMetadataName(MP4FileHandle file, const char* value);
bool MP4SetMetadataArtist(MP4FileHandle file, const char* value);
bool MP4SetMetadataAlbum(MP4FileHandle file, const char* value);
bool MP4SetMetadataGenre(MP4FileHandle file, const char* value);
bool MP4SetMetadataYear(MP4FileHandle file, const char* value);
bool MP4SetMetadataTrack(MP4FileHandle file, uint16_t track, uint16_t total);
bool MP4SetMetadataTool(MP4FileHandle file, const char* value);
bool MP4GetMetadataName(MP4FileHandle file, char** value);
bool MP4GetMetadataArtist(MP4FileHandle file, char** value);
bool MP4GetMetadataAlbum(MP4FileHandle file, char** value);
bool MP4GetMetadataYear(MP4FileHandle file, char** value);
bool MP4GetMetadataGenre(MP4FileHandle file, char** value);
bool MP4GetMetadataTrack(MP4FileHandle file, uint16_t* track, uint16_t* total);

// RTP hint tracks. A hint is begun with MP4AddRtpHint, filled with packets and
// their constructors, and stored as one hint sample by MP4WriteRtpHint.
MP4TrackId MP4AddHintTrack(MP4FileHandle file, MP4TrackId reference_track);
// *payload_number MP4_SET_DYNAMIC_PAYLOAD picks the first free number from 96.
bool MP4SetHintTrackRtpPayload(MP4FileHandle file, MP4TrackId hint_track, const char* payload_name,
                               uint8_t* payload_number, uint16_t max_payload_size = 0,
                               const char* encoding_params = nullptr, bool include_rtp_map = true,
                               bool include_mpeg4_esid = true);
bool MP4AppendHintTrackSdp(MP4FileHandle file, MP4TrackId hint_track, const char* sdp);
bool MP4AddRtpHint(MP4FileHandle file, MP4TrackId hint_track);
bool MP4AddRtpPacket(MP4FileHandle file, MP4TrackId hint_track, bool set_marker_bit, int32_t transmit_offset = 0);
bool MP4AddRtpImmediateData(MP4FileHandle file, MP4TrackId hint_track, const uint8_t* bytes, uint32_t size);
bool MP4AddRtpSampleData(MP4FileHandle file, MP4TrackId hint_track, MP4SampleId sample, uint32_t offset,
                         uint32_t size);
bool MP4WriteRtpHint(MP4FileHandle file, MP4TrackId hint_track, MP4Duration duration, bool is_sync_sample = true);

// Lower-case hexadecimal text of the bytes (malloc'd, the caller frees it).
char* MP4BinaryToBase16(const uint8_t* bytes, uint32_t size);
