// The tag-editing handle: the open file and the model parsed from it.
#pragma once
#include <cstdio>
#include <string>

#include "boxkit/boxkit.h"
#include "export_common.h"

namespace velacodec {

class mp4tag_session final : public codec_session {
public:
    ~mp4tag_session() override;
    // mode 0 read only, 1 read-write; `path` is UTF-16.
    void open(const std::u16string& path, int mode);
    void commit();

    boxkit::meta_row& row(uint32_t index);
    void cover_query(int type, int id, uint8_t* buffer, uint32_t length, uint32_t* out_size);
    void cover_set(int type, int id, const uint8_t* data, uint32_t length);
    void indexmap_query(uint32_t entry, double* values);
    void indexmap_set(uint32_t entry, const double* values);

    std::FILE* file = nullptr;
    boxkit::file_model model;
};

}  // namespace velacodec
