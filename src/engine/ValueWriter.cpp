#include "engine/ValueWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/ExtendedFloat.h"
#include "platform/Exceptions.h"

namespace qp {

TValueWriter::TValueWriter(TStream& stream, int32_t buffer_size)
    : stream_(stream), buffer_(static_cast<size_t>(buffer_size > 0 ? buffer_size : 1)) {}

void TValueWriter::WriteSlow(const void* data, size_t count) {
  const auto* in = static_cast<const uint8_t*>(data);
  if (count >= buffer_.size()) {
    // As long as the buffer or longer (a block of records written ahead): it goes to the stream
    // as it is, after what is buffered, instead of through the buffer piece by piece.
    FlushBuffer();
    stream_.WriteBuffer(in, static_cast<int64_t>(count));
    return;
  }
  while (count > 0) {
    if (pos_ == buffer_.size()) FlushBuffer();
    const size_t n = std::min(count, buffer_.size() - pos_);
    std::memcpy(buffer_.data() + pos_, in, n);
    pos_ += n;
    in += n;
    count -= n;
  }
}

void TValueWriter::FlushBuffer() {
  if (pos_ == 0) return;
  const size_t n = pos_;
  pos_ = 0;  // a failed flush drops the bytes: a second flush must not write them twice
  stream_.WriteBuffer(buffer_.data(), static_cast<int64_t>(n));
}

void TValueWriter::WriteFloat(double value) {
  uint8_t bytes[11];
  bytes[0] = static_cast<uint8_t>(TValueType::vaExtended);
  const TExtended80 ext = DoubleToExtended(value);
  std::memcpy(bytes + 1, ext.data(), ext.size());
  Write(bytes, sizeof bytes);
}

void TValueWriter::WriteStringSlow(std::string_view text) {
  if (text.size() <= 255) {
    const uint8_t head[2] = {static_cast<uint8_t>(TValueType::vaString),
                             static_cast<uint8_t>(text.size())};
    Write(head, 2);
  } else {
    if (text.size() > std::numeric_limits<uint32_t>::max()) throw EWriteError("Stream write error");
    const auto n = static_cast<uint32_t>(text.size());
    const uint8_t head[5] = {static_cast<uint8_t>(TValueType::vaLString), static_cast<uint8_t>(n),
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 24)};
    Write(head, 5);
  }
  Write(text.data(), text.size());
}

}  // namespace qp
