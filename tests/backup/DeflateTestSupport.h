// What the tests of the backup's deflate share: zlib's reading of a raw deflate stream (the
// independent judge of what the backup writes), and bytes that do not deflate.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qp::test {

// What zlib makes of a raw deflate stream.
struct Inflato {
  bool completo = false;  // the final block was reached
  size_t avanzati = 0;    // bytes after the end of the stream
  std::string dati;
};

inline Inflato Inflate(const std::vector<unsigned char>& flusso) {
  Inflato esito;
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  z.next_in = const_cast<unsigned char*>(flusso.data());
  z.avail_in = static_cast<uInt>(flusso.size());
  unsigned char buffer[1 << 14];
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    r = inflate(&z, Z_NO_FLUSH);
    esito.dati.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
  }
  esito.completo = r == Z_STREAM_END;
  esito.avanzati = z.avail_in;
  inflateEnd(&z);
  return esito;
}

// `dimensione` bytes of a fixed pseudo-random sequence (xorshift): they deflate poorly, so
// their deflated data is a good place for a flipped byte, and deflate stores them.
inline std::string Rumore(size_t dimensione) {
  std::string out;
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < dimensione; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back(static_cast<char>(x));
  }
  return out;
}

}  // namespace qp::test
