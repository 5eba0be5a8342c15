// The mapping between item-list codes and the system's tag field names.
#pragma once
#include "boxkit/streams.h"

namespace boxkit {

struct ilst_field_map {
    // Field name that an item code reads as, or nullptr for an unmapped code.
    static const char* field_for_code(fourcc code);
    // Item code a field is written as, or 0 when it becomes a free-form item.
    static fourcc code_for_field(const char* name);
};

}  // namespace boxkit
