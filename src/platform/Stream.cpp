#include "platform/Stream.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"

namespace qp {

int64_t TStream::Size() {
  const int64_t pos = Seek(0, SeekOrigin::Current);
  const int64_t end = Seek(0, SeekOrigin::End);
  Seek(pos, SeekOrigin::Begin);
  return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= Size()) return 0;
  const int64_t n = std::min(count, Size() - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  if (end > Size()) {
    if (static_cast<size_t>(end) > data_.capacity()) {
      data_.reserve(std::max(static_cast<size_t>(end), data_.capacity() * 2));
    }
    data_.resize(static_cast<size_t>(end));
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = 0;
  if (origin == SeekOrigin::Current) base = position_;
  if (origin == SeekOrigin::End) base = Size();
  position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
  position_ = std::min(position_, Size());
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::Assign(std::string_view bytes) {
  data_.assign(bytes.begin(), bytes.end());
  position_ = 0;
}

TFileStream::TFileStream(const Path& path, FileMode mode)
    : TFileStream(CurrentFileSystem(), path, mode) {}

TFileStream::TFileStream(FileSystem& fs, const Path& path, FileMode mode)
    : handle_(fs.Open(path, mode)) {
  if (!handle_) {
    const std::string name = TextFromPath(path);
    if (mode == FileMode::Create)
      throw EFCreateError(FormatMessage("Cannot create file %s", name.c_str()));
    throw EFOpenError(FormatMessage("Cannot open file %s", name.c_str()));
  }
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  const int64_t n = handle_->Read(buffer, count);
  return n < 0 ? 0 : n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  return handle_->Write(buffer, count);
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  return handle_->Seek(offset, origin);
}

int64_t TFileStream::Size() { return handle_->Size(); }

void TFileStream::SetSize(int64_t size) {
  if (!handle_->Truncate(size)) throw EWriteError("Stream write error");
  if (Position() > size) Seek(size, SeekOrigin::Begin);
}

void TFileStream::Flush() {
  if (!handle_->Sync()) throw EWriteError("Stream write error");
}

}  // namespace qp
