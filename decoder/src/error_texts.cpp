/*
 * Maps the decoder's one-byte error codes to fixed English messages by direct table lookup, and
 * reports its capabilities as a constant.
 */
#include "aacdlib.h"

// A string's position is its error code, so new texts go at the end: inserting one in the middle
// would shift each later code's message. Code 0 is success, and code 5 gives the ADTS syncword
// text.
static const char* const error_texts[34] = {
    "No error",
    "Gain control not yet implemented",
    "Pulse coding not allowed in short blocks",
    "Invalid huffman codebook",
    "Scalefactor out of range",
    "Unable to find ADTS syncword",
    "Channel coupling not yet implemented",
    "Channel configuration not allowed in error resilient frame",
    "Bit error in error resilient scalefactor decoding",
    "Error decoding huffman scalefactor (bitstream error)",
    "Error decoding huffman codeword (bitstream error)",
    "Non existent huffman codebook number found",
    "Invalid number of channels",
    "Maximum number of bitstream elements exceeded",
    "Input data buffer too small",
    "Array index out of range",
    "Maximum number of scalefactor bands exceeded",
    "Quantised value out of range",
    "LTP lag out of range",
    "Invalid SBR parameter decoded",
    "SBR called without being initialised",
    "Unexpected channel configuration change",
    "Error in program_config_element",
    "First SBR frame is not the same as first AAC frame",
    "Unexpected fill element with SBR data",
    "Not all elements were provided with SBR data",
    "LTP decoding not available",
    "Output data buffer too small",
    "CRC error in DRM data",
    "PNS not allowed in DRM data stream",
    "No standard extension payload allowed in DRM",
    "PCE shall be the first element in a frame",
    "Bitstream value not allowed by specification",
    "Decoding time limit exceeded",
};

extern "C" const char* aacdlib_get_error_message(uint8_t error) {
    // Codes 34 and up give null, so callers must check before printing. The bound has to change
    // together with the table's size.
    return error < 34 ? error_texts[error] : nullptr;
}

extern "C" uint32_t aacdlib_get_capabilities(void) { return 0x17; }
