// Writing a parsed model's tags back into its file in place.
#pragma once
#include "boxkit/file_model.h"

namespace boxkit {

// Spreads the rows over the item list, the own "tags" box and the chapter
// list, rebuilds the movie box and writes it back through `file` (the file
// the model was parsed from with parse_all). Everything is read and built
// before the first write. The new movie box goes into free space next to the
// old one, or behind the end of the file (and, when the old one ended the
// file, back into its place afterwards); it is written where no reader
// looks, and one write then makes it current and retires the old one, so a
// commit interrupted at any write (or killed) leaves the old tags or the new
// ones, in one movie box. Bytes after the last readable box stay at the end
// of the file. A throw means the old tags stand; a return, the new ones. A
// file with movie fragments and no room before them is refused untouched.
void commit(file_model& model, file_callback_readwrite& file);

}  // namespace boxkit
