// Reads tagged values (the table file encoding) from a stream through a buffer. The reader
// does not own the stream; it reads ahead a buffer at a time and, when released (Release() or
// destruction), puts the stream back just after the last byte it consumed, so whatever
// follows the values can be read from the stream directly.
//
// Errors (all EReadError): "Stream read error" when the stream ends inside a value, or when a
// string claims more bytes than the stream has left (checked before anything is allocated);
// "Invalid property value" when a value has a tag its reader does not accept; "Invalid stream
// format" when the signature is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ValueTags.h"
#include "platform/Stream.h"

namespace qp {

class TValueReader {
 public:
  // REQUIRES: buffer_size > 0. The stream must outlive the reader.
  TValueReader(TStream& stream, int32_t buffer_size);
  ~TValueReader();
  TValueReader(const TValueReader&) = delete;
  TValueReader& operator=(const TValueReader&) = delete;

  // Reads four bytes and checks them against "TPF0".
  void ReadSignature();

  // The next tag, not consumed.
  TValueType NextValue() {
    if (pos_ == end_) Refill();
    return static_cast<TValueType>(buffer_[pos_]);
  }
  // The next tag, consumed.
  TValueType ReadValue() {
    if (pos_ == end_) Refill();
    return static_cast<TValueType>(buffer_[pos_++]);
  }
  // True when the next tag is list end (not consumed).
  bool EndOfList() { return NextValue() == TValueType::vaNull; }
  void ReadListBegin() { CheckValue(TValueType::vaList); }
  void ReadListEnd() { CheckValue(TValueType::vaNull); }

  // Tags 0x02, 0x03, 0x04, sign-extended.
  int32_t ReadInteger() {
    if (end_ - pos_ >= 5) {
      const uint8_t* p = buffer_.data() + pos_;
      switch (static_cast<TValueType>(p[0])) {
        case TValueType::vaInt8:
          pos_ += 2;
          return static_cast<int8_t>(p[1]);
        case TValueType::vaInt16:
          pos_ += 3;
          return static_cast<int16_t>(static_cast<uint16_t>(p[1] | (p[2] << 8)));
        case TValueType::vaInt32:
          pos_ += 5;
          return static_cast<int32_t>(
              static_cast<uint32_t>(p[1]) | (static_cast<uint32_t>(p[2]) << 8) |
              (static_cast<uint32_t>(p[3]) << 16) | (static_cast<uint32_t>(p[4]) << 24));
        default:
          break;
      }
    }
    return ReadIntegerSlow();
  }
  // Tag 0x05 rounded to the nearest double; an integer tag is read as that integer.
  double ReadFloat();
  // Tags 0x06 and 0x0C.
  std::string ReadString();
  void ReadString(std::string& out);
  // The same, without a copy when the string lies in the buffer: the view stays valid until
  // the next read; otherwise the bytes go to `scratch` and the view shows them.
  std::string_view ReadStringView(std::string& scratch) {
    if (end_ - pos_ >= 2 && buffer_[pos_] == static_cast<uint8_t>(TValueType::vaString)) {
      const size_t n = buffer_[pos_ + 1];
      if (end_ - pos_ >= n + 2) {
        const std::string_view view(reinterpret_cast<const char*>(buffer_.data() + pos_ + 2), n);
        pos_ += n + 2;
        return view;
      }
    }
    ReadString(scratch);
    return scratch;
  }
  // Consumes one tag byte of any value: true only for 0x09.
  bool ReadBoolean() { return ReadValue() == TValueType::vaTrue; }

  // Raw bytes, no tag.
  void Read(void* data, size_t count);

  // Offset in the stream of the next byte to be consumed.
  int64_t Position() const {
    return stream_.Seek(0, SeekOrigin::Current) - static_cast<int64_t>(end_ - pos_);
  }
  // Bytes not yet consumed: what is buffered plus what the stream still holds.
  int64_t BytesLeft() const { return static_cast<int64_t>(end_ - pos_) + stream_left_; }
  // True when no byte follows the last consumed one. The stream is read, not trusted for its
  // size; a byte read ahead stays unconsumed.
  bool AtEndOfStream();

  // Puts the stream just after the last consumed byte and drops the buffer. The reader must
  // not be used afterwards. Runs at destruction when not called before.
  void Release() noexcept;

 private:
  void CheckValue(TValueType expected);
  int32_t ReadIntegerSlow();
  // Makes at least one more byte available or fails with "Stream read error".
  void Refill();
  [[noreturn]] static void PropertyValueError();

  TStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  int64_t stream_left_ = 0;  // bytes the stream holds beyond what was buffered
  bool released_ = false;
};

}  // namespace qp
