// Writes tagged values (the table file encoding) into a stream through a buffer. The writer
// does not own the stream. Nothing reaches the stream until the buffer is full or
// FlushBuffer() runs; the destructor does not flush, so a writer abandoned by an error leaves
// the stream as the last flush left it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/ValueTags.h"
#include "platform/Stream.h"

namespace qp {

class TValueWriter {
 public:
  // REQUIRES: buffer_size > 0. The stream must outlive the writer.
  TValueWriter(TStream& stream, int32_t buffer_size);
  TValueWriter(const TValueWriter&) = delete;
  TValueWriter& operator=(const TValueWriter&) = delete;

  void WriteSignature() { Write(kFilerSignature, sizeof kFilerSignature); }
  void WriteListBegin() { WriteTag(TValueType::vaList); }
  void WriteListEnd() { WriteTag(TValueType::vaNull); }
  // The narrowest of the three integer tags that holds `value`.
  void WriteInteger(int32_t value) {
    if (Room() >= 5) {
      pos_ += EncodeInteger(buffer_.data() + pos_, value);
    } else {
      uint8_t bytes[5];
      Write(bytes, EncodeInteger(bytes, value));
    }
  }
  // Tag 0x05 and the exact 80-bit form of `value`.
  void WriteFloat(double value);
  // 0x06 with a one-byte length up to 255 bytes, 0x0C with a four-byte length beyond.
  // Bytes are written unchanged. EWriteError when the text is longer than a length can hold.
  void WriteString(std::string_view text) {
    if (text.size() <= 255 && Room() >= text.size() + 2) {
      uint8_t* p = buffer_.data() + pos_;
      p[0] = static_cast<uint8_t>(TValueType::vaString);
      p[1] = static_cast<uint8_t>(text.size());
      if (!text.empty()) std::memcpy(p + 2, text.data(), text.size());
      pos_ += text.size() + 2;
      return;
    }
    WriteStringSlow(text);
  }
  void WriteBoolean(bool value) { WriteTag(value ? TValueType::vaTrue : TValueType::vaFalse); }

  // Raw bytes, no tag.
  void Write(const void* data, size_t count) {
    if (count <= Room()) {
      std::memcpy(buffer_.data() + pos_, data, count);
      pos_ += count;
      return;
    }
    WriteSlow(data, count);
  }
  // Hands the buffered bytes to the stream; EWriteError "Stream write error" when it refuses.
  void FlushBuffer();

 private:
  size_t Room() const { return buffer_.size() - pos_; }
  void WriteTag(TValueType tag) {
    if (pos_ == buffer_.size()) FlushBuffer();
    buffer_[pos_++] = static_cast<uint8_t>(tag);
  }
  // Writes the tagged integer into `out` (room for 5 bytes); returns the bytes used.
  static size_t EncodeInteger(uint8_t* out, int32_t value) {
    if (value >= -128 && value <= 127) {
      out[0] = static_cast<uint8_t>(TValueType::vaInt8);
      out[1] = static_cast<uint8_t>(value);
      return 2;
    }
    if (value >= -32768 && value <= 32767) {
      out[0] = static_cast<uint8_t>(TValueType::vaInt16);
      out[1] = static_cast<uint8_t>(value);
      out[2] = static_cast<uint8_t>(value >> 8);
      return 3;
    }
    const auto u = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(TValueType::vaInt32);
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(u >> (8 * i));
    return 5;
  }
  void WriteSlow(const void* data, size_t count);
  void WriteStringSlow(std::string_view text);

  TStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
};

}  // namespace qp
