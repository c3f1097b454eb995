// Whether saving a table would write exactly the bytes a file already holds, found without
// writing anything: the table's image is made through the format as a save makes it and
// compared, as it comes, with the file's bytes read alongside. A run uses it to leave alone a
// file whose new image would be the one already on disk (no write, no flush to the device), and
// to know that a table still holds a file's records exactly as the file stores them.
#pragma once

#include "platform/FileSystem.h"

namespace qp {

class TmtMemTable;
class TmtCustomStreamFormat;

// True when saving `tabella` through `formato` would give exactly the bytes of the file at
// `percorso`. False when anything differs, and also when the file cannot be read or the image
// cannot be made: the caller then saves as usual and meets the error there. The table's
// progress reports are held back meanwhile, since nothing is saved.
bool ImmagineUguale(TmtMemTable& tabella, TmtCustomStreamFormat& formato, const Path& percorso);

}  // namespace qp
