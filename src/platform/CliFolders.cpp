/*
 * Deletes a folder tree depth first: the children go before the folder that holds them, each real
 * subfolder through a recursive call, and a folder with a failed child is kept.
 */
#include "platform/CliFolders.h"

#include <filesystem>
#include <system_error>

namespace qp {

bool RemoveFolderTree(const Path& folder) {
  FileSystem& fs = CurrentFileSystem();
  const Path resolved = fs.Resolve(folder);
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(resolved, ec);
  if (!std::filesystem::exists(status)) return true;
  if (!std::filesystem::is_directory(status)) return fs.RemoveFile(resolved);
  bool ok = true;
  for (const DirEntry& entry : fs.ListDirectory(resolved)) {
    const Path child = resolved / Path(entry.name);
    const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(child, ec));
    if (entry.is_directory && !link) {
      // The call stands before `ok`, so an earlier failure cannot short-circuit it and the other
      // entries are still tried.
      ok = RemoveFolderTree(child) && ok;
    } else if (link) {
      ok = std::filesystem::remove(child, ec) && !ec && ok;
    } else {
      ok = fs.RemoveFile(child) && ok;
    }
  }
  if (!ok) return false;
  std::filesystem::remove(resolved, ec);
  return !ec;
}

}  // namespace qp
