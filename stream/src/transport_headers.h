// Transport syntax around the raw data blocks: the ADTS header of each frame,
// the ADIF header of a whole stream, the program config element that both use
// when no channel configuration describes the element layout, and the small
// writers of the raw data block (fill element, byte alignment, grouping).
// Every writer takes a write flag (0 counts, 1 writes) and returns its bits.
#pragma once
#include <cstdint>

struct StreamBitBuffer;
struct StreamEncoderState;

// The sampling-frequency index of a rate (96000 = 0 ... 8000 = 11), or -1.
int32_t samplingFrequencyIndex(int32_t sampleRate);
// The ADTS channel_configuration of the stream's element layout: 1 to 6 for 1 to
// 6 channels, 7 for 8 channels ending in an LFE, else 0 (a program config element
// must then lead every raw data block).
int32_t adtsChannelConfiguration(const StreamEncoderState* state);
// 56 bits, no CRC; aac_frame_length = (frameBits + 7) / 8, header included.
int32_t writeAdtsHeader(StreamEncoderState* state, StreamBitBuffer* bits, uint32_t frameBits, int write);
// program_config_element with its id_syn_ele, for a raw data block; 0 bits when
// adtsChannelConfiguration is nonzero. Byte alignment is to the buffer's start.
int32_t writeProgramConfigRawElement(const StreamEncoderState* state, StreamBitBuffer* bits, int write);
// The ADIF header with the given bit rate (bits; a multiple of 8).
int32_t writeAdifHeaderBits(const StreamEncoderState* state, StreamBitBuffer* bits, uint32_t bitRate, int write);
// Bytes the ADIF header takes (17 for one or two channels).
int32_t adifHeaderSize(const StreamEncoderState* state);
// At the close: rewrites the reserved header bytes at the start of the output
// file. 0, or 1 when the core rate has no index (the zeros stay).
int32_t writeAdifHeader(StreamEncoderState* state);

// Fill elements for `bitsToFill` bits; returns the bits left over (fewer than 7).
int32_t writeFillElement(StreamBitBuffer* bits, int32_t bitsToFill, int write);
// The 7-bit scale_factor_grouping of a short frame's group lengths.
int32_t writeScaleFactorGrouping(const int32_t* groupLengths, int32_t groups);
// predictor_data_present 0 of a long ics_info; returns 1.
int32_t countPredictorFlag(StreamBitBuffer* bits, int write);
