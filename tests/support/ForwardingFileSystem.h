// A file system that hands every operation to another one (the real one by default). A test's
// fake derives from it and overrides only the operation whose fault it injects, as in
//
//   class ReadOnlyDisk : public test::ForwardingFileSystem {
//     bool RenameReplace(const Path&, const Path&) override { return false; }
//   };
#pragma once

#include <memory>
#include <vector>

#include "platform/FileSystem.h"

namespace qp::test {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target = RealFileSystem()) : target_(target) {}

  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override {
    return target_.Open(path, mode);
  }
  FileKind Kind(const Path& path, bool follow_links) override {
    return target_.Kind(path, follow_links);
  }
  bool RenameNoReplace(const Path& from, const Path& to) override {
    return target_.RenameNoReplace(from, to);
  }
  bool RenameReplace(const Path& from, const Path& to) override {
    return target_.RenameReplace(from, to);
  }
  bool RemoveFile(const Path& path) override { return target_.RemoveFile(path); }
  bool RemoveDirectory(const Path& path) override { return target_.RemoveDirectory(path); }
  bool CreateDirectories(const Path& path) override { return target_.CreateDirectories(path); }
  bool ReadDirectory(const Path& folder, std::vector<DirEntry>& entries) override {
    return target_.ReadDirectory(folder, entries);
  }
  bool ModifiedTime(const Path& path, std::time_t& modified) override {
    return target_.ModifiedTime(path, modified);
  }
  bool FileSize(const Path& path, int64_t& size) override { return target_.FileSize(path, size); }
  Path Resolve(const Path& path) override { return target_.Resolve(path); }
  Path Canonical(const Path& path) override { return target_.Canonical(path); }
  std::string WhyNotReplaceable(const Path& path) override {
    return target_.WhyNotReplaceable(path);
  }
  std::string WhyFailed(const Path& path) override { return target_.WhyFailed(path); }
  bool IsReadOnly(const Path& path) override { return target_.IsReadOnly(path); }
  bool ClearReadOnly(const Path& path) override { return target_.ClearReadOnly(path); }
  bool CopyAttributes(const Path& from, const Path& to) override {
    return target_.CopyAttributes(from, to);
  }
  bool FreeSpace(const Path& folder, int64_t& bytes) override {
    return target_.FreeSpace(folder, bytes);
  }
  bool SyncDirectory(const Path& folder) override { return target_.SyncDirectory(folder); }
  bool OpenReadDeniesWriters() override { return target_.OpenReadDeniesWriters(); }

 protected:
  FileSystem& target() { return target_; }

 private:
  FileSystem& target_;
};

// An open file that hands every call to another one; a fake handle overrides what it breaks.
class ForwardingFileHandle : public FileHandle {
 public:
  explicit ForwardingFileHandle(std::unique_ptr<FileHandle> inner) : inner_(std::move(inner)) {}
  int64_t Read(void* buffer, int64_t count) override { return inner_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return inner_->Write(buffer, count); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return inner_->Seek(offset, origin); }
  int64_t Size() override { return inner_->Size(); }
  bool Truncate(int64_t size) override { return inner_->Truncate(size); }
  bool Sync() override { return inner_->Sync(); }

 private:
  std::unique_ptr<FileHandle> inner_;
};

}  // namespace qp::test
