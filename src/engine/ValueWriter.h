// Writes tagged values (the table file encoding) into a stream through a buffer. The writer
// does not own the stream. Nothing reaches the stream until the buffer is full or
// FlushBuffer() runs; the destructor does not flush, so a writer abandoned by an error leaves
// the stream as the last flush left it.
#pragma once

#include <cstdint>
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
  void WriteInteger(int32_t value);
  // Tag 0x05 and the exact 80-bit form of `value`.
  void WriteFloat(double value);
  // 0x06 with a one-byte length up to 255 bytes, 0x0C with a four-byte length beyond.
  // Bytes are written unchanged. EWriteError when the text is longer than a length can hold.
  void WriteString(std::string_view text);
  void WriteBoolean(bool value) { WriteTag(value ? TValueType::vaTrue : TValueType::vaFalse); }

  // Raw bytes, no tag.
  void Write(const void* data, size_t count);
  // Hands the buffered bytes to the stream; EWriteError "Stream write error" when it refuses.
  void FlushBuffer();

 private:
  void WriteTag(TValueType tag) {
    if (pos_ == buffer_.size()) FlushBuffer();
    buffer_[pos_++] = static_cast<uint8_t>(tag);
  }

  TStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
};

}  // namespace qp
