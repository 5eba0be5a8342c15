// The moov tree: known containers are split into children, every other box
// is kept as its payload bytes, so boxes we do not understand are written
// back byte for byte.
#pragma once
#include <initializer_list>

#include "byte_io.h"

namespace mp4file {

struct box {
    uint32_t type = 0;
    bool container = false;
    bytes data;                 // leaf payload, or a container's bytes before its children
    std::vector<box> children;  // containers only

    box* child(uint32_t t);
    const box* child(uint32_t t) const;
    // Follows the path of types from this box; null when a step is missing.
    box* find(std::initializer_list<uint32_t> path);
    const box* find(std::initializer_list<uint32_t> path) const;
    // As find, creating missing containers on the way.
    box& make(std::initializer_list<uint32_t> path);
    void remove(uint32_t t);
};

box leaf(uint32_t type, bytes payload);
box container(uint32_t type, std::vector<box> children = {}, bytes prefix = {});

// Parses the payload of a box of `type`; a container that does not split
// cleanly into children is kept as a leaf.
box parse_box(uint32_t type, const uint8_t* payload, size_t size, int depth = 0);
// Header and payload; 64-bit size form only when needed.
void serialize(const box& b, bytes& out);
uint64_t serialized_size(const box& b);

}  // namespace mp4file
