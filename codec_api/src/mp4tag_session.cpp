#include "mp4tag_session.h"

#include <cmath>
#include <cstring>

#include "boxkit_file_adapter.h"

namespace velacodec {
namespace {

// Larger images would be passed over by the item-list reader.
constexpr uint32_t max_cover_bytes = 8388608;

void check_cover_type(int type) {
    if (type < 0 || type > 2) throw boxkit::exception("invalid cover type");
}

bool cover_matches(const boxkit::cover_node& c, int type, int id) {
    return c.type == uint32_t(type) && (type != 2 || c.id == uint32_t(id));
}

// Seconds relative to `origin` in 100-ns units, rounded; refuses what an
// unsigned count cannot hold.
uint64_t to_units(double seconds, double origin) {
    double units = std::floor((seconds - origin) * 1e7 + 0.5);
    if (!(units >= 0.0 && units < 18446744073709551616.0)) throw boxkit::exception("invalid parameters");
    return static_cast<uint64_t>(units);
}

}  // namespace

mp4tag_session::~mp4tag_session() {
    if (file) std::fclose(file);
}

void mp4tag_session::open(const std::u16string& path, int mode) {
    file = open_wide_path(path.c_str(), mode == 1 ? "rb+" : "rb");
    if (!file) throw boxkit::exception("could not open file");
    boxkit_callback_impl callbacks(&file);
    boxkit::parse(boxkit::parse_all, model, callbacks);
}

void mp4tag_session::commit() {
    boxkit_callback_impl callbacks(&file);
    boxkit::commit(model, callbacks);
    // A buffered write that fails must fail the commit, not the close.
    if (std::fflush(file) != 0) throw boxkit::exception("write error");
}

boxkit::meta_row& mp4tag_session::row(uint32_t index) { return model.rows[index]; }

void mp4tag_session::cover_query(int type, int id, uint8_t* buffer, uint32_t length, uint32_t* out_size) {
    check_cover_type(type);
    for (const boxkit::cover_node& c : model.covers) {
        if (!cover_matches(c, type, id)) continue;
        uint32_t size = static_cast<uint32_t>(c.bytes.size());
        uint32_t n = std::min(size, length);
        if (n && buffer) std::memcpy(buffer, c.bytes.data(), n);
        if (out_size) *out_size = size;
        return;
    }
    throw boxkit::exception("no matching cover entry found");
}

void mp4tag_session::cover_set(int type, int id, const uint8_t* data, uint32_t length) {
    check_cover_type(type);
    // Only types 0 and 1 are written to the file; accepting type 2 would
    // report a success that the next commit silently undoes.
    if (type == 2) throw boxkit::exception("cover type cannot be stored in the file");
    if (length > max_cover_bytes) throw boxkit::exception("cover art atom too big");
    if (length && !data) throw boxkit::exception("invalid parameters");
    boxkit::cover_node fresh;
    fresh.type = uint32_t(type);
    fresh.bytes.assign(data, data + length);
    for (auto it = model.covers.first(); it;) {
        auto here = it;
        ++it;
        if (cover_matches(*here, type, id)) model.covers.erase(here);
    }
    model.covers.push_back(std::move(fresh));
}

void mp4tag_session::indexmap_query(uint32_t entry, double* values) {
    if (model.index_map.empty()) throw boxkit::exception("no index map present in file");
    const boxkit::index_entry& e = model.index_map[entry];
    if (!values) throw boxkit::exception("invalid parameters");
    for (int i = 0; i < 100; ++i) values[i] = 0.0;
    values[0] = -double(e.time) * 1e-7;
    for (uint32_t k = 0; k < e.values.size() && k < 98; ++k) values[k + 2] = double(e.values[k]) * 1e-7;
}

void mp4tag_session::indexmap_set(uint32_t entry, const double* values) {
    if (!values) throw boxkit::exception("invalid parameters");
    // One past the last entry appends, so a file without a map can get one.
    if (entry > model.index_map.size()) throw boxkit::exception("array access out of range");
    boxkit::index_entry e;
    e.time = to_units(values[1], values[0]);
    for (int k = 0; k < 98 && values[k + 2] != 0.0; ++k) e.values.push_back(to_units(values[k + 2], values[1]));
    if (entry == model.index_map.size()) {
        if (entry >= 100) throw boxkit::exception("invalid index map");
        model.index_map.resize_keep(entry + 1);
    }
    model.index_map[entry] = std::move(e);
}

}  // namespace velacodec
