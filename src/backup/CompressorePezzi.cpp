#include "backup/CompressorePezzi.h"

#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>

#include "backup/ErroriBackup.h"

namespace qp {

namespace {

// The bytes an open piece gains at most: one byte to finish the stored block's header and the
// padding, then its LEN (0) and NLEN (0xFFFF).
constexpr size_t kCodaAperta = 5;

// Where, in bits from the start, the final block of a complete raw deflate stream begins and
// where it ends. libdeflate cannot leave a stream open, nor say where its blocks lie: zlib's
// inflate, asked to stop at every block boundary (Z_BLOCK), tells both.
struct BloccoFinale {
  uint64_t inizio = 0;
  uint64_t fine = 0;
};

// What zlib's inflate makes of a raw deflate stream.
struct Esame {
  bool completo = false;  // the final block was reached
  BloccoFinale blocco;    // where it lies, when `completo`
  // With the bytes expected given: the stream inflates to exactly them, and nothing follows
  // the byte its final block ends in.
  bool fedele = false;
};

// Inflates the `n` bytes at `flusso` to the end of their final block. The inflated bytes are
// compared, as they come, with the `n_atteso` at `atteso` when `confronta`, else thrown away.
Esame Esamina(const unsigned char* flusso, size_t n, bool confronta, const unsigned char* atteso,
              size_t n_atteso) {
  if (n > UINT_MAX) throw std::length_error("pezzo deflate oltre i 4 GiB");
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  struct Fine {
    z_stream* z;
    ~Fine() { inflateEnd(z); }
  } fine_z{&z};
  // zlib copies the last 32 KiB of what each call gives into its own window: with room for
  // much more than that at each call, that copy is a small part of the bytes inflated (an
  // eighth here) instead of all of them, which made the walk an eighth slower.
  constexpr size_t kUscita = size_t{1} << 18;
  const std::unique_ptr<unsigned char[]> spazio(new unsigned char[kUscita]);
  unsigned char* const uscita = spazio.get();
  z.next_in = const_cast<unsigned char*>(flusso);
  z.avail_in = static_cast<uInt>(n);
  Esame esame;
  bool uguali = true;
  size_t prodotti = 0;
  for (;;) {
    z.next_out = uscita;
    z.avail_out = static_cast<uInt>(kUscita);
    const int esito = inflate(&z, Z_BLOCK);
    // A stream cut before the end of its final block, or no deflate stream at all.
    if (esito != Z_OK) return esame;
    if (confronta && uguali) {
      const size_t nuovi = kUscita - z.avail_out;
      uguali = nuovi <= n_atteso - prodotti &&
               (nuovi == 0 || std::memcmp(uscita, atteso + prodotti, nuovi) == 0);
      prodotti += nuovi;
    }
    // On a boundary (bit 128) the low six bits count the bits of the last byte taken that are
    // still unread; bit 64 says that the block just ended was the final one.
    if ((z.data_type & 128) != 0) {
      const uint64_t bit = static_cast<uint64_t>(z.total_in) * 8 - (z.data_type & 63);
      if ((z.data_type & 64) != 0) {
        esame.completo = true;
        esame.blocco.fine = bit;
        esame.fedele = confronta && uguali && prodotti == n_atteso && (bit + 7) / 8 == n;
        return esame;
      }
      esame.blocco.inizio = bit;
    }
  }
}

// Makes the complete stream `flusso`, whose final block lies at `blocco`, an open one.
void Apri(std::vector<unsigned char>& flusso, const BloccoFinale& blocco) {
  // Bit offsets within the stream: in bytes, each is within its size.
  flusso[static_cast<size_t>(blocco.inizio / 8)] &=
      static_cast<unsigned char>(~(1u << (blocco.inizio % 8)));
  flusso.resize(static_cast<size_t>((blocco.fine + 7) / 8));
  const unsigned usati = static_cast<unsigned>(blocco.fine % 8);  // bits of the last byte
  if (usati != 0) {
    // The bits after the block's end must be the stored block's header (0: not final,
    // stored) and its padding.
    flusso.back() &= static_cast<unsigned char>((1u << usati) - 1);
  }
  // The 3-bit header fits in the last byte when at least 3 bits are free there; otherwise it
  // takes (part of) a byte of its own, which its padding fills.
  if (usati == 0 || usati > 5) flusso.push_back(0);
  // The stored block's length, 0, and its complement.
  constexpr unsigned char kLunghezze[] = {0x00, 0x00, 0xFF, 0xFF};
  flusso.insert(flusso.end(), std::begin(kLunghezze), std::end(kLunghezze));
}

}  // namespace

void LasciaAperto(std::vector<unsigned char>& flusso) {
  const Esame esame = Esamina(flusso.data(), flusso.size(), false, nullptr, 0);
  if (!esame.completo) throw std::logic_error("non \xE8 un flusso deflate completo");
  Apri(flusso, esame.blocco);
}

void TCompressorePezzi::Libera::operator()(libdeflate_compressor* c) const {
  libdeflate_free_compressor(c);
}

void TCompressorePezzi::Libera::operator()(libdeflate_decompressor* d) const {
  libdeflate_free_decompressor(d);
}

TCompressorePezzi::TCompressorePezzi(int livello)
    : compressore_(libdeflate_alloc_compressor(livello)),
      decompressore_(libdeflate_alloc_decompressor()) {
  if (!compressore_ || !decompressore_) throw std::bad_alloc();
}

TCompressorePezzi::~TCompressorePezzi() = default;

std::vector<unsigned char> TCompressorePezzi::Comprimi(std::vector<unsigned char>& dati,
                                                       bool ultimo, const Alterazione& altera) {
  const size_t n = dati.size();
  const size_t limite = libdeflate_deflate_compress_bound(compressore_.get(), n);
  std::vector<unsigned char> uscita(limite + kCodaAperta);
  const size_t scritti =
      libdeflate_deflate_compress(compressore_.get(), dati.data(), n, uscita.data(), limite);
  if (scritti == 0) {
    // The bound is libdeflate's own promise; a result of 0 would be a fault of the library.
    throw std::logic_error("libdeflate non ha compresso entro il limite promesso");
  }
  uscita.resize(scritti);
  if (altera) altera(uscita);
  // The one inflate that finds the final block of an open piece also proves the piece; the
  // last piece is inflated for its proof alone, by libdeflate, faster than zlib, into the
  // room of its input. What the archive holds is then known to unpack to the bytes read,
  // with no second reading of the archive.
  bool fedele = false;
  if (ultimo) {
    const uint32_t crc = libdeflate_crc32(0, dati.data(), n);
    size_t letti = 0;
    size_t inflati = 0;
    // Room for exactly `n` bytes: a stream that gives back more does not fit.
    const libdeflate_result esito = libdeflate_deflate_decompress_ex(
        decompressore_.get(), uscita.data(), uscita.size(), dati.data(), n, &letti, &inflati);
    fedele = esito == LIBDEFLATE_SUCCESS && letti == uscita.size() && inflati == n &&
             libdeflate_crc32(0, dati.data(), n) == crc;
  } else {
    const Esame esame = Esamina(uscita.data(), uscita.size(), true, dati.data(), n);
    fedele = esame.fedele;
    if (fedele) Apri(uscita, esame.blocco);
  }
  std::vector<unsigned char>().swap(dati);
  if (!fedele) {
    throw EBackupNonIntegro("il pezzo compresso non restituisce i byte da cui \xE8 fatto");
  }
  // The bound is about the size of the input; the piece now waits its turn at its own size.
  uscita.shrink_to_fit();
  return uscita;
}

}  // namespace qp
