// "indx": per chapter a time and up to 100 times, all in 100-ns units.
#include "boxes.h"

namespace boxkit {

// Does nothing unless parse_tags is set. Otherwise a later box replaces what an earlier one left
// in the model.
void read_index_map(atom_stream& s, uint64_t payload, file_model& m) {
    if (!(m.flags & parse_tags)) return;
    uint32_t count = read_u32(s);
    if (count > max_index_entries) throw exception("invalid index map");
    // An entry takes at least 12 bytes, 8 for its time and 4 for its value count, so the count is
    // held against the bytes left before the table is sized.
    check_table_fits(s, count, 12);
    m.index_map.resize_discard(0);
    m.index_map.resize_discard(count);
    for (index_entry& e : m.index_map) {
        e.time = read_u64(s);
        uint32_t values = read_u32(s);
        if (values > max_index_values) throw exception("invalid index map");
        check_table_fits(s, values, 8);
        e.values.resize_discard(values);
        read_u64_array(s, values, e.values.data());
    }
}

void write_index_map(const file_model& m, box_buffer& out) {
    if (m.index_map.size() > max_index_entries) throw exception("invalid index map");
    out.append_u32(m.index_map.size());
    for (const index_entry& e : m.index_map) {
        // Same limit as in the reader. A throw here leaves the entries already appended in out.
        if (e.values.size() > max_index_values) throw exception("invalid index map");
        out.append_u64(e.time);
        out.append_u32(e.values.size());
        for (uint64_t v : e.values) out.append_u64(v);
    }
}

}  // namespace boxkit
