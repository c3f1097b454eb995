// A file system for tests that behaves like the real one until a chosen write: the Nth call to
// Write on any file opened through it (counting from 1) writes nothing and reports failure, as
// a full disk would; so does every later write. Renames can be made to fail as well.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/FileSystem.h"
#include "support/ForwardingFileSystem.h"

namespace qp::test {

class FailingFileSystem final : public ForwardingFileSystem {
 public:
  // fail_at_write 0 never fails a write.
  explicit FailingFileSystem(int fail_at_write = 0) : fail_at_(fail_at_write) {}

  int writes() const { return writes_; }
  bool fail_renames = false;

  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override {
    std::unique_ptr<FileHandle> inner = target().Open(path, mode);
    if (!inner) return nullptr;
    return std::make_unique<Handle>(*this, std::move(inner));
  }
  bool RenameNoReplace(const Path& a, const Path& b) override {
    return !fail_renames && target().RenameNoReplace(a, b);
  }
  bool RenameReplace(const Path& a, const Path& b) override {
    return !fail_renames && target().RenameReplace(a, b);
  }

 private:
  class Handle final : public ForwardingFileHandle {
   public:
    Handle(FailingFileSystem& fs, std::unique_ptr<FileHandle> inner)
        : ForwardingFileHandle(std::move(inner)), fs_(fs) {}
    int64_t Write(const void* b, int64_t n) override {
      ++fs_.writes_;
      if (fs_.fail_at_ > 0 && fs_.writes_ >= fs_.fail_at_) return 0;
      return ForwardingFileHandle::Write(b, n);
    }

   private:
    FailingFileSystem& fs_;
  };

  int fail_at_;
  int writes_ = 0;
};

}  // namespace qp::test
