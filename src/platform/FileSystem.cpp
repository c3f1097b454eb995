#include "platform/FileSystem.h"

#include "platform/Text.h"

namespace qp {

bool FileSystem::FileExists(const Path& path) {
  const FileKind kind = Kind(path);
  return kind != FileKind::Missing && kind != FileKind::Directory;
}

bool FileSystem::DirectoryExists(const Path& path) { return Kind(path) == FileKind::Directory; }

std::unique_ptr<FileHandle> FileSystem::CreateNewFile(const Path& path) {
  if (Kind(path, /*follow_links=*/false) != FileKind::Missing) return nullptr;
  return Open(path, FileMode::Create);
}

std::string FileSystem::WhyNotReplaceable(const Path&) { return {}; }

std::string FileSystem::WhyFailed(const Path&) { return {}; }

bool FileSystem::IsReadOnly(const Path&) { return false; }

bool FileSystem::ClearReadOnly(const Path&) { return true; }

bool FileSystem::CopyAttributes(const Path&, const Path&) { return true; }

bool FileSystem::FreeSpace(const Path&, int64_t&) { return false; }

bool FileSystem::SyncDirectory(const Path&) { return true; }

bool FileSystem::OpenReadDeniesWriters() { return false; }

std::vector<DirEntry> FileSystem::ListDirectory(const Path& folder) {
  std::vector<DirEntry> entries;
  if (!ReadDirectory(folder, entries)) entries.clear();
  return entries;
}

namespace {
FileSystem* g_current = nullptr;
}  // namespace

FileSystem& CurrentFileSystem() { return g_current != nullptr ? *g_current : RealFileSystem(); }

ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : previous_(g_current) { g_current = &fs; }
ScopedFileSystem::~ScopedFileSystem() { g_current = previous_; }

bool FileExists(const Path& path) { return CurrentFileSystem().FileExists(path); }
bool DirectoryExists(const Path& path) { return CurrentFileSystem().DirectoryExists(path); }
bool RenameFile(const Path& from, const Path& to) {
  return CurrentFileSystem().RenameNoReplace(from, to);
}
bool CreateOrTruncate(const Path& path) {
  return CurrentFileSystem().Open(path, FileMode::Create) != nullptr;
}
bool ForceDirectories(const Path& path) { return CurrentFileSystem().CreateDirectories(path); }

bool RemoveFolderTree(const Path& folder) {
  FileSystem& fs = CurrentFileSystem();
  const Path resolved = fs.Resolve(folder);
  switch (fs.Kind(resolved, /*follow_links=*/false)) {
    case FileKind::Missing:
      return true;
    case FileKind::Directory:
      break;
    default:
      return fs.RemoveFile(resolved);  // a file, or a link standing where the folder was
  }
  std::vector<DirEntry> entries;
  if (!fs.ReadDirectory(resolved, entries)) return false;
  bool ok = true;
  for (const DirEntry& entry : entries) {
    const Path child = resolved / PathFromUtf8(entry.name);
    if (entry.is_directory() && !entry.is_link) {
      ok = RemoveFolderTree(child) && ok;
    } else {
      ok = fs.RemoveFile(child) && ok;
    }
  }
  return ok && fs.RemoveDirectory(resolved);
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Iterative '*' backtracking; letters compared ignoring ASCII case.
  size_t n = 0, m = 0, star = std::string_view::npos, mark = 0;
  auto eq = [](char a, char b) {
    return SameText(std::string_view(&a, 1), std::string_view(&b, 1));
  };
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || eq(mask[m], name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      mark = n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace qp
