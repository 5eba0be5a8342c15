// Writing a parsed model's tags back into its file in place.
#pragma once
#include "boxkit/file_model.h"

namespace boxkit {

// Spreads the rows over the item list, the own "tags" box and the chapter
// list, rebuilds the movie box and writes it back through `file` (the file
// the model was parsed from with parse_all). Everything is read and built
// before the first write; when the movie box is not the last box the new one
// is written first and only then is the old one turned into "free".
void commit(file_model& model, file_callback_readwrite& file);

}  // namespace boxkit
