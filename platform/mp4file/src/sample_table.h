// A track's samples, one entry per sample, read from or written to the
// stts, ctts, stss, stsc, stsz and stco/co64 boxes of its stbl.
#pragma once
#include "box_tree.h"

namespace mp4file {

struct chunk {
    uint64_t offset = 0;
    uint64_t end = 0;  // offset past the chunk's last byte
    uint32_t first = 0;  // index of its first sample (0-based)
    uint32_t count = 0;
    uint32_t description = 1;
    uint64_t duration = 0;
};

struct sample_table {
    std::vector<uint32_t> size;
    std::vector<uint64_t> offset;
    std::vector<uint32_t> duration;
    std::vector<uint64_t> dts;
    std::vector<uint32_t> cts_offset;
    std::vector<uint8_t> sync;
    std::vector<chunk> chunks;
    uint64_t total_duration = 0;
    uint32_t max_size = 0;
    uint64_t total_bytes = 0;

    size_t count() const { return size.size(); }
    // Appends one written sample; a new chunk begins when the sample does not
    // follow the last one in the file or the chunk already spans `chunk_span`.
    void append(uint64_t at, uint32_t bytes, uint32_t dur, uint32_t cts, bool is_sync, uint64_t chunk_span);
};

// Reads the tables; counts and offsets are checked against the boxes and the file.
sample_table parse_sample_table(const box& stbl, uint64_t file_size);
// Replaces every table box after stsd with ones made from the model.
void write_sample_table(box& stbl, const sample_table& t);
// Replaces only stsc and the chunk offsets (the samples kept their order and chunks).
void write_chunk_tables(box& stbl, const sample_table& t);

}  // namespace mp4file
