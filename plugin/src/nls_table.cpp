/*
 * Maps numeric language ids to three-letter codes and translates interface texts with a table read
 * for one such code. The constructor fills two lists that belong together by index, the English
 * texts and their translations, and Translate searches them from the front. A text without a
 * translation comes back in English, so a partly filled table still works.
 */
#include "velaplug/nls_table.h"

#include <utility>

#include "framework/nls_data.h"

namespace velaplug {
namespace {

struct LanguageRow {
    uint16_t id;
    const char* code;
};

// An id may occur more than once, and then its last row decides, so the order of rows matters.
constexpr LanguageRow kLanguages[] = {
    {2052, "CHS"},  {1028, "CHT"},  {6, "DAN"},     {7, "DEU"},     {8, "ELL"},     {10, "ESP"},    {11, "FIN"},
    {12, "FRA"},    {14, "HUN"},    {16, "ITA"},    {17, "JPN"},    {18, "KOR"},    {19, "NLD"},    {1044, "NOR"},
    {21, "PLK"},    {22, "PTG"},    {24, "ROM"},    {25, "RUS"},    {36, "SLV"},    {29, "SVE"},    {34, "UKR"},
    {1033, "ENG"},  {1033, "ENG"},  {1033, "ENU"},  {1058, "UKR"},  {1041, "JPN"},  {1049, "RUS"},  {1031, "DEU"},
    {1034, "ESP"},  {1036, "FRA"},  {1040, "ITA"},  {2070, "PTG"},  {1030, "DAN"},  {1043, "NLD"},  {1028, "CHT"},
    {2052, "CHS"},  {1035, "FIN"},  {1038, "HUN"},  {1045, "PLK"},  {1053, "SVE"},  {1044, "NOR"},  {1029, "CSY"},
    {1042, "KOR"},  {1046, "PTB"},  {1051, "SKY"},  {1060, "SLV"},  {1032, "ELL"},  {1055, "TRK"},  {1054, "THA"},
    {13322, "ESL"}, {1034, "ESP"},  {3082, "ESP"},  {11274, "ESL"}, {16394, "ESL"}, {9226, "ESL"},  {5130, "ESL"},
    {7178, "ESL"},  {12298, "ESL"}, {4106, "ESL"},  {18442, "ESL"}, {2058, "ESL"},  {19466, "ESL"}, {6154, "ESL"},
    {15370, "ESL"}, {10250, "ESL"}, {20490, "ESL"}, {17418, "ESL"}, {14346, "ESL"}, {8202, "ESL"},  {1050, "HRV"},
    {1025, "ARA"},  {5121, "ARA"},  {15361, "ARA"}, {3073, "ARA"},  {2049, "ARA"},  {11265, "ARA"}, {13313, "ARA"},
    {12289, "ARA"}, {4097, "ARA"},  {6145, "ARA"},  {8193, "ARA"},  {16385, "ARA"}, {10241, "ARA"}, {7169, "ARA"},
    {14337, "ARA"}, {9217, "ARA"},  {1037, "HEB"},
};
static_assert(std::size(kLanguages) == 87);

}  // namespace

std::string NlsLanguageCode(uint16_t language) {
    const char* code = "ENG";
    // The loop runs on after a match: 1033 passes two ENG rows and ends as ENU, while an id
    // without a row stays ENG.
    for (const LanguageRow& row : kLanguages)
        if (row.id == language) code = row.code;
    return code;
}

NlsTable::NlsTable(const char* bytes, size_t size, const std::string& code) {
    // The framework's reader: one parser of the format, with its bound on entry numbers.
    NlsTexts texts = ReadNlsData(bytes, size, code);
    english_ = std::move(texts.english);
    translated_ = std::move(texts.translated);
}

std::string NlsTable::Translate(const char* text) const {
    std::string plain;
    // Dropping the '&' marks lets "&Save" find the entry "Save". The result carries no mark
    // either, even when nothing was found, and null counts as empty text.
    for (const char* p = text ? text : ""; *p; ++p)
        if (*p != '&') plain += *p;
    for (size_t i = 0; i < english_.size(); ++i)
        if (english_[i] == plain && i < translated_.size() && !translated_[i].empty()) return translated_[i];
    return plain;
}

}  // namespace velaplug
