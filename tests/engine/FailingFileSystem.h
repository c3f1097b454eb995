// A file system for tests that behaves like the real one until a chosen write: the Nth call to
// Write on any file opened through it (counting from 1) writes nothing and reports failure, as
// a full disk would; so does every later write. Renames can be made to fail as well.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/FileSystem.h"

namespace qp::test {

class FailingFileSystem final : public FileSystem {
 public:
  // fail_at_write 0 never fails a write.
  explicit FailingFileSystem(int fail_at_write = 0) : fail_at_(fail_at_write) {}

  int writes() const { return writes_; }
  bool fail_renames = false;

  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override {
    std::unique_ptr<FileHandle> inner = real_.Open(path, mode);
    if (!inner) return nullptr;
    return std::make_unique<Handle>(*this, std::move(inner));
  }
  bool FileExists(const Path& p) override { return real_.FileExists(p); }
  bool DirectoryExists(const Path& p) override { return real_.DirectoryExists(p); }
  bool RenameNoReplace(const Path& a, const Path& b) override {
    return !fail_renames && real_.RenameNoReplace(a, b);
  }
  bool RenameReplace(const Path& a, const Path& b) override {
    return !fail_renames && real_.RenameReplace(a, b);
  }
  bool RemoveFile(const Path& p) override { return real_.RemoveFile(p); }
  bool CreateDirectories(const Path& p) override { return real_.CreateDirectories(p); }
  std::vector<DirEntry> ListDirectory(const Path& f) override { return real_.ListDirectory(f); }
  Path Resolve(const Path& p) override { return real_.Resolve(p); }

 private:
  class Handle final : public FileHandle {
   public:
    Handle(FailingFileSystem& fs, std::unique_ptr<FileHandle> inner)
        : fs_(fs), inner_(std::move(inner)) {}
    int64_t Read(void* b, int64_t n) override { return inner_->Read(b, n); }
    int64_t Write(const void* b, int64_t n) override {
      ++fs_.writes_;
      if (fs_.fail_at_ > 0 && fs_.writes_ >= fs_.fail_at_) return 0;
      return inner_->Write(b, n);
    }
    int64_t Seek(int64_t o, SeekOrigin origin) override { return inner_->Seek(o, origin); }
    int64_t Size() override { return inner_->Size(); }
    bool Truncate(int64_t size) override { return inner_->Truncate(size); }
    bool Sync() override { return inner_->Sync(); }

   private:
    FailingFileSystem& fs_;
    std::unique_ptr<FileHandle> inner_;
  };

  FileSystem& real_ = RealFileSystem();
  int fail_at_;
  int writes_ = 0;
};

}  // namespace qp::test
