/*
 * Decodes tagged values from a buffered stream, where pos_ to end_ marks the bytes read ahead but
 * not yet consumed. A value's tag is taken first and its payload then fetched through Read, which
 * refills the buffer as often as needed, so a value may straddle two fills. stream_left_ shrinks
 * with each fill and lets ReadString reject an impossible length early. Release seeks back over
 * unconsumed bytes, after which the reader is finished.
 */
#include "engine/ValueReader.h"

#include <algorithm>
#include <cstring>

#include "engine/ExtendedFloat.h"
#include "platform/Exceptions.h"

namespace qp {

namespace {

[[noreturn]] void StreamReadError() { throw EReadError("Stream read error"); }

}  // namespace

TValueReader::TValueReader(TStream& stream, int32_t buffer_size)
    : stream_(stream), buffer_(static_cast<size_t>(buffer_size > 0 ? buffer_size : 1)) {
  // Counted from the stream's current position, so values may start in the middle of a stream.
  const int64_t position = stream_.Position();
  stream_left_ = std::max<int64_t>(0, stream_.Size() - position);
}

TValueReader::~TValueReader() { Release(); }

void TValueReader::Release() noexcept {
  if (released_) return;
  released_ = true;
  // With pos_ at 10 and end_ at 64 the stream moves back 54 bytes; this has to happen before both
  // indexes are reset.
  if (end_ > pos_) stream_.Seek(-static_cast<int64_t>(end_ - pos_), SeekOrigin::Current);
  pos_ = end_ = 0;
  buffer_.clear();
  buffer_.shrink_to_fit();
}

void TValueReader::Refill() {
  // Keep nothing: callers only refill once every buffered byte has been consumed.
  const int64_t got = stream_.Read(buffer_.data(), static_cast<int64_t>(buffer_.size()));
  if (got <= 0) {
    // Emptied before throwing, so that a later Release finds nothing to seek back over.
    pos_ = end_ = 0;
    stream_left_ = 0;
    StreamReadError();
  }
  pos_ = 0;
  end_ = static_cast<size_t>(got);
  stream_left_ = std::max<int64_t>(0, stream_left_ - got);
}

// Unlike in Refill, a read that yields nothing is an answer here, not an error. Overwriting the
// buffer loses no data, because the first test has shown it to be fully consumed.
bool TValueReader::AtEndOfStream() {
  if (pos_ < end_) return false;
  const int64_t got = stream_.Read(buffer_.data(), static_cast<int64_t>(buffer_.size()));
  pos_ = 0;
  end_ = got > 0 ? static_cast<size_t>(got) : 0;
  stream_left_ = got > 0 ? std::max<int64_t>(0, stream_left_ - got) : 0;
  return end_ == 0;
}

void TValueReader::Read(void* data, size_t count) {
  auto* out = static_cast<uint8_t*>(data);
  while (count > 0) {
    if (pos_ == end_) Refill();
    const size_t n = std::min(count, end_ - pos_);
    std::memcpy(out, buffer_.data() + pos_, n);
    pos_ += n;
    out += n;
    count -= n;
  }
}

void TValueReader::ReadSignature() {
  char signature[sizeof kFilerSignature];
  Read(signature, sizeof signature);
  if (std::memcmp(signature, kFilerSignature, sizeof signature) != 0) {
    throw EReadError("Invalid stream format");
  }
}

void TValueReader::PropertyValueError() { throw EReadError("Invalid property value"); }

void TValueReader::CheckValue(TValueType expected) {
  if (ReadValue() != expected) PropertyValueError();
}

// ReadInteger comes here when fewer than five bytes are buffered or the tag is no integer; the
// payload goes through Read, which may cross a refill.
int32_t TValueReader::ReadIntegerSlow() {
  switch (ReadValue()) {
    case TValueType::vaInt8: {
      int8_t v;
      Read(&v, 1);
      return v;
    }
    case TValueType::vaInt16: {
      uint8_t b[2];
      Read(b, 2);
      // Bytes FE FF combine to 0xFFFE, which the signed cast turns into -2.
      return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    }
    case TValueType::vaInt32: {
      uint8_t b[4];
      Read(b, 4);
      return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                  (static_cast<uint32_t>(b[2]) << 16) |
                                  (static_cast<uint32_t>(b[3]) << 24));
    }
    default:
      PropertyValueError();
  }
}

double TValueReader::ReadFloat() {
  const TValueType tag = NextValue();
  // The tag was only peeked at, so ReadInteger still finds it in place.
  if (tag == TValueType::vaInt8 || tag == TValueType::vaInt16 || tag == TValueType::vaInt32) {
    return ReadInteger();
  }
  if (ReadValue() != TValueType::vaExtended) PropertyValueError();
  uint8_t bytes[10];
  Read(bytes, sizeof bytes);
  return ExtendedToDouble(bytes);
}

std::string TValueReader::ReadString() {
  std::string out;
  ReadString(out);
  return out;
}

void TValueReader::ReadString(std::string& out) {
  uint32_t n;
  switch (ReadValue()) {
    case TValueType::vaString: {
      uint8_t b;
      Read(&b, 1);
      n = b;
      break;
    }
    case TValueType::vaLString: {
      uint8_t b[4];
      Read(b, 4);
      n = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
          (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
      break;
    }
    default:
      PropertyValueError();
  }
  // A damaged length must not make us allocate what the stream cannot deliver.
  if (static_cast<int64_t>(n) > BytesLeft()) StreamReadError();
  // A zero length also ends here, without another read from the stream.
  if (n <= end_ - pos_) {
    out.assign(reinterpret_cast<const char*>(buffer_.data() + pos_), n);
    pos_ += n;
    return;
  }
  out.resize(n);
  Read(out.data(), n);
}

}  // namespace qp
