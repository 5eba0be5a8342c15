/*
 * Builds the dialog's size, date and format strings, each independently of the others.
 */
#include "velaplug/details_text.h"

#include <cstdio>
#include <ctime>

namespace velaplug {

std::string GroupedFileSize(uint64_t bytes) {
    char number[24];
    std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(bytes));
    std::string digits = number, out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // The count of digits still to come decides: 1234567 gets dots at i = 1 (6 left) and i = 4
        // (3 left), giving 1.234.567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    return out;
}

std::string LocalDateText(int64_t secondsSince1970) {
    std::time_t t = std::time_t(secondsSince1970);
    std::tm local{};
    // A time that cannot be converted gives an empty text.
    if (!localtime_r(&t, &local)) return {};
    char text[64];
    return std::strftime(text, sizeof text, "%d.%m.%Y  %H:%M", &local) ? text : "";
}

std::string DataFormatText(int rate, int channels, int bits, int bitRate) {
    char text[160];
    std::snprintf(text, sizeof text, "Format:\tMPEG-4 AAC\r\nSamplerate:\t%d\r\nChannels:\t%d\r\nBitsPerSample:\t%d\r\nBitrate:\t%d",
                  rate, channels, bits, bitRate);
    return text;
}

}  // namespace velaplug
