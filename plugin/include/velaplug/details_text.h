// Texts of the file-details dialog.
#pragma once
#include <cstdint>
#include <string>

namespace velaplug {

// Decimal with "." before every group of three digits from the right.
std::string GroupedFileSize(uint64_t bytes);
// Local time as "%d.%m.%Y  %H:%M".
std::string LocalDateText(int64_t secondsSince1970);
std::string DataFormatText(int rate, int channels, int bits, int bitRate);

}  // namespace velaplug
