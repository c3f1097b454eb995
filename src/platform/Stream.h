// Byte streams: the table engine reads and writes files and memory through these. A file
// stream reaches the disk only through the current FileSystem, so tests can make it fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace qp {

class TStream {
 public:
  virtual ~TStream() = default;
  // Bytes actually read (fewer at the end of the stream).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Bytes actually written (fewer when the medium refuses).
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t position) { Seek(position, SeekOrigin::Begin); }

  // Exactly `count` bytes or EReadError "Stream read error".
  void ReadBuffer(void* buffer, int64_t count);
  // Exactly `count` bytes or EWriteError "Stream write error".
  void WriteBuffer(const void* buffer, int64_t count);
};

class TMemoryStream final : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  void Clear();
  const char* Memory() const { return data_.data(); }
  std::string ToString() const { return std::string(data_.begin(), data_.end()); }
  void Assign(std::string_view bytes);

 private:
  std::vector<char> data_;
  int64_t position_ = 0;
};

// A file opened through the current FileSystem, or through the one given. Construction fails
// with EFCreateError "Cannot create file %s" (FileMode::Create) or EFOpenError "Cannot open file
// %s".
class TFileStream final : public TStream {
 public:
  TFileStream(const Path& path, FileMode mode);
  TFileStream(FileSystem& fs, const Path& path, FileMode mode);
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  // Pushes everything written so far to the device; EWriteError when it cannot.
  void Flush();

 private:
  std::unique_ptr<FileHandle> handle_;
};

}  // namespace qp
