/*
 * Turns MP4 box bytes into a tree that can be searched and edited, and writes the tree back out.
 * parse_box and parse_children call each other down the nesting, and a container that fails to
 * split falls back to a leaf with its raw payload. Lookups and edits address boxes by type.
 * serialize takes its sizes from serialized_size, so the two must agree on when the long header is
 * used.
 */
#include "box_tree.h"

namespace mp4file {

namespace {

// Containers and the bytes they carry before their children.
bool container_prefix(uint32_t type, size_t& prefix) {
    switch (type) {
    case fourcc("moov"): case fourcc("trak"): case fourcc("mdia"): case fourcc("minf"):
    case fourcc("stbl"): case fourcc("edts"): case fourcc("dinf"): case fourcc("udta"):
    case fourcc("tref"): case fourcc("hnti"): case fourcc("ilst"):
        prefix = 0;
        return true;
    case fourcc("meta"):
        prefix = 4;
        return true;
    default:
        return false;
    }
}

// Boxes at depth 0 to 15 may be split; deeper ones stay leaves, which bounds the recursion.
constexpr int max_depth = 16;

bool parse_children(uint32_t type, const uint8_t* p, size_t n, int depth, std::vector<box>& out) {
    reader r(p, n);
    while (r.left() > 0) {
        // Fewer than 8 stray bytes cannot be a header, so a udta closed by a 32-bit zero fails
        // here and is kept as a leaf.
        if (r.left() < 8) return false;
        uint64_t size = r.u32();
        uint32_t t = r.u32();
        size_t header = 8;
        if (size == 1) {
            if (r.left() < 8) return false;
            size = r.u64();
            header = 16;
        } else if (size == 0) {
            // Size 0 runs to the end of the parent's bytes; serialize later writes it as an
            // explicit size.
            size = header + r.left();
        }
        // Testing against header first keeps the subtraction from wrapping.
        if (size < header || size - header > r.left()) return false;
        size_t payload = size_t(size - header);
        out.push_back(parse_box(t, r.here(), payload, depth + 1));
        r.skip(payload);
    }
    return true;
}

}  // namespace

box* box::child(uint32_t t) {
    for (auto& c : children)
        if (c.type == t) return &c;
    return nullptr;
}
const box* box::child(uint32_t t) const { return const_cast<box*>(this)->child(t); }

box* box::find(std::initializer_list<uint32_t> path) {
    box* b = this;
    for (uint32_t t : path) {
        if (!b->container) return nullptr;
        b = b->child(t);
        if (!b) return nullptr;
    }
    return b;
}
const box* box::find(std::initializer_list<uint32_t> path) const { return const_cast<box*>(this)->find(path); }

// The throw can only come before anything is added, because a newly made box has no children to
// collide with. The returned reference holds until a children vector on its path changes.
box& box::make(std::initializer_list<uint32_t> path) {
    box* b = this;
    for (uint32_t t : path) {
        box* c = b->child(t);
        // A box we kept whole cannot take children without breaking it.
        if (c && !c->container) throw mp4_error("box cannot be edited");
        if (!c) {
            b->children.push_back(mp4file::container(t, {}, t == fourcc("meta") ? bytes(4, 0) : bytes{}));
            c = &b->children.back();
        }
        b = c;
    }
    return *b;
}

void box::remove(uint32_t t) {
    std::erase_if(children, [t](const box& c) { return c.type == t; });
}

box leaf(uint32_t type, bytes payload) {
    box b;
    b.type = type;
    b.data = std::move(payload);
    return b;
}

box container(uint32_t type, std::vector<box> children, bytes prefix) {
    box b;
    b.type = type;
    b.container = true;
    b.data = std::move(prefix);
    b.children = std::move(children);
    return b;
}

box parse_box(uint32_t type, const uint8_t* payload, size_t size, int depth) {
    size_t prefix = 0;
    if (depth < max_depth && container_prefix(type, prefix) && prefix <= size) {
        box b = container(type, {}, bytes(payload, payload + prefix));
        bool ok = true;
        if (type == fourcc("ilst")) {
            // Each item is a container of data boxes; an item that does not
            // split into them is kept whole.
            reader r(payload, size);
            while (ok && r.left() > 0) {
                if (r.left() < 8) {
                    ok = false;
                    break;
                }
                uint32_t s = r.u32();
                uint32_t t = r.u32();
                // An item with size 0 or 1 is refused here, which turns the whole ilst into a
                // leaf.
                if (s < 8 || s - 8 > r.left()) {
                    ok = false;
                    break;
                }
                box item = container(t);
                // r has not moved on failure, since parse_children reads through its own reader,
                // so the raw item can still be copied.
                if (!parse_children(t, r.here(), s - 8, depth + 1, item.children))
                    item = leaf(t, bytes(r.here(), r.here() + s - 8));
                b.children.push_back(std::move(item));
                r.skip(s - 8);
            }
        } else {
            ok = parse_children(type, payload + prefix, size - prefix, depth, b.children);
        }
        if (ok) return b;
    }
    return leaf(type, bytes(payload, payload + size));
}

// Content of 0xFFFFFFF7 bytes gives 0xFFFFFFFF and keeps the 8-byte header; one byte more needs 16
// and gives 0x100000008.
uint64_t serialized_size(const box& b) {
    uint64_t n = b.data.size();
    for (const auto& c : b.children) n += serialized_size(c);
    return n + 8 + (n + 8 > 0xFFFFFFFFu ? 8 : 0);
}

void serialize(const box& b, bytes& out) {
    uint64_t total = serialized_size(b);
    if (total > 0xFFFFFFFFu) {
        put32(out, 1);
        put32(out, b.type);
        put64(out, total);
    } else {
        put32(out, uint32_t(total));
        put32(out, b.type);
    }
    put_bytes(out, b.data.data(), b.data.size());
    for (const auto& c : b.children) serialize(c, out);
}

}  // namespace mp4file
