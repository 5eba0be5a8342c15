// The tag model: ordered lists of named fields with text values, one list
// per chapter row, and cover images.
#pragma once
#include <cstdint>
#include <vector>

#include "boxkit/containers.h"

namespace boxkit {

// 0 when the texts are equal with A-Z folded to a-z, else the sign of the
// first difference after folding.
int compare_nocase(const char* a, const char* b);

class meta_field : public ref_counted {
public:
    shared_string name;
    array<shared_string> values;
    bool user_editable = false;

    // Same flag, names equal ignoring case, values equal byte for byte.
    static bool equals(const meta_field& a, const meta_field& b);
    shared_ref<meta_field> clone() const;
};

// Destroyed as a plain value: there is no virtual destructor.
class meta_list {
public:
    meta_list() = default;
    meta_list(const meta_list& o) { assign(o); }
    meta_list& operator=(const meta_list& o) { if (this != &o) assign(o); return *this; }

    // The read interface through which callers see any list.
    virtual uint32_t field_count() const;
    virtual shared_string field_name(uint32_t field) const;
    virtual uint32_t value_count(uint32_t field) const;
    virtual shared_string value(uint32_t field, uint32_t index) const;
    virtual bool is_user_editable(uint32_t field) const;

    // First field whose name equals `name` ignoring ASCII case, or -1.
    int find_field(const char* name) const;
    // Replaces the values of the named field (keeping its name) or appends a
    // new field; returns its index.
    uint32_t set_value(const char* name, const shared_string& value, bool user_editable);
    void add_value(uint32_t field, const shared_string& value);
    void remove_field(uint32_t field);
    void clear() { fields.clear(); }
    // Copies of another list's fields, read through its virtual interface.
    void assign(const meta_list& other);
    void merge(const meta_list& other);
    void append_copy(const meta_field& field);
    bool contains_equal(const meta_field& field) const;
    // The editability rule applied to values read from an item list.
    void add_read_value(const char* name, const shared_string& value);

    const meta_field& field(uint32_t i) const { return *fields[i]; }
    meta_field& field(uint32_t i) { return *fields[i]; }

    array<shared_ref<meta_field>> fields;
};

// One chapter's tags and its start in 100-ns units.
class meta_row final : public meta_list {
public:
    uint64_t start = 0;
};

struct cover_node {
    std::vector<uint8_t> bytes;
    uint32_t type = 0;
    uint32_t id = 0;
};

class cover_entry : public ref_counted {
public:
    std::vector<uint8_t> bytes;
    uint32_t type = 0;
    uint32_t id = 0;
};

using cover_list = tracked_list<cover_node>;

}  // namespace boxkit
