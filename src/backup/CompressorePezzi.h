// One raw deflate stream made of pieces compressed apart: a large file is cut into pieces that
// different cores compress at once, and the pieces, laid one after the other in order, are a
// single standard deflate stream that any unzip reads.
//
// Each piece is compressed on its own (no back-references into the piece before it; the cost
// in size is a few bytes per piece and the first 32 KiB of each piece compressing as if the
// file started there). A piece that is not the last of its stream has its final-block mark
// taken off and ends with an empty stored block, which brings the stream to a byte boundary,
// so the next piece's bytes follow it directly (what zlib's Z_SYNC_FLUSH produces). zlib
// could leave its streams open by itself, but at the sizes wanted it compresses at less than
// half libdeflate's speed; libdeflate only makes whole streams, hence LasciaAperto.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace qp {

// The compression level of libdeflate used for the backup. On the table files it holds,
// level 7 gives archives within a few tenths of a percent of zlib's level 9 (level 6 is 3 to
// 5% larger, levels 8 and 9 are slower and no smaller) at more than twice zlib's speed.
inline constexpr int kLivelloDeflate = 7;

// Turns the complete raw deflate stream in `flusso` into an open one, as Comprimi does with a
// piece that is not the last: the final block loses its final-block bit and is followed by an
// empty stored block ending on a byte boundary. Throws std::logic_error when `flusso` is not a
// complete raw deflate stream. REQUIRES: `flusso` below 4 GiB.
void LasciaAperto(std::vector<unsigned char>& flusso);

// Compresses pieces, one at a time. Not shared between threads: one per thread that
// compresses.
class TCompressorePezzi {
 public:
  explicit TCompressorePezzi(int livello = kLivelloDeflate);
  ~TCompressorePezzi();
  TCompressorePezzi(const TCompressorePezzi&) = delete;
  TCompressorePezzi& operator=(const TCompressorePezzi&) = delete;

  // For tests: a fault put between the deflate and its proof, as a failing library or memory
  // would make it.
  using Alterazione = std::function<void(std::vector<unsigned char>& deflate)>;

  // The raw deflate bytes of the bytes in `dati` as one piece. The last piece of a stream
  // (`ultimo`) closes it; any other leaves it open for the next piece. An empty last piece is
  // valid (it closes a stream, or is the whole stream of an empty file). Every piece is
  // inflated again before it is returned: it must give back exactly the size and CRC-32 of
  // `dati`, else EBackupNonIntegro (ErroriBackup.h) is thrown. `dati` is left empty, its room
  // used to inflate the piece again. Throws std::bad_alloc when memory runs out.
  // REQUIRES: `dati` below 4 GiB (pieces are a few MiB).
  std::vector<unsigned char> Comprimi(std::vector<unsigned char>& dati, bool ultimo,
                                      const Alterazione& altera = {});

 private:
  struct Libera {
    void operator()(libdeflate_compressor* c) const;
    void operator()(libdeflate_decompressor* d) const;
  };
  std::unique_ptr<libdeflate_compressor, Libera> compressore_;
  std::unique_ptr<libdeflate_decompressor, Libera> decompressore_;
};

}  // namespace qp
