// Folder operations the command-line tool needs beyond the file layer: removing a whole
// folder tree (restoring a backup replaces the data folders). Files go through the file
// system in force (CurrentFileSystem), so a test's replacement sees every file removal; the
// emptied folders themselves are removed directly, as the file layer has no such operation.
#pragma once

#include "platform/FileSystem.h"

namespace qp {

// Removes `folder` with everything below it. True when nothing of it is left afterwards (also
// when it did not exist); false when something could not be removed, which is left in place.
// A symbolic link below the folder is removed, never followed.
bool RemoveFolderTree(const Path& folder);

}  // namespace qp
