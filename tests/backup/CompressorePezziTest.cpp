#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DeflateTestSupport.h"
#include "backup/CompressorePezzi.h"
#include "backup/ErroriBackup.h"

namespace qp {
namespace {

using Byte = std::vector<unsigned char>;
using test::Inflate;
using test::Inflato;
using test::Rumore;

Byte Hex(std::string_view hex) {
  Byte out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(
        static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Byte Bytes(const std::string& s) { return Byte(s.begin(), s.end()); }

Byte operator+(Byte a, const Byte& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bytes like a table file's: records of alike texts, numbers and zero padding.
std::string Record(size_t dimensione) {
  std::string out;
  for (uint32_t i = 0; out.size() < dimensione; ++i) {
    out += "Rossi Mario " + std::to_string(i * 7919 % 1000) + " Via Roma ";
    out.append(11 + i % 17, '\0');
  }
  out.resize(dimensione);
  return out;
}

// The final block of hand-made streams, with every way its end can meet a byte boundary.
TEST(LasciaApertoTest, FinalBlockLosesItsMarkAndTheStreamEndsOnAByteBoundary) {
  const struct {
    const char* what;
    const char* completo;
    const char* aperto;
    std::string contenuto;
  } cases[] = {
      // Fixed-code block with the end-of-block code only: ends at bit 10, the stored
      // block's header fits in the same byte.
      {"empty fixed block", "0300", "02000000ffff", ""},
      // Four 9-bit literals: ends at bit 46, 2 bits left, the header needs another byte.
      {"end leaves two bits", "9b3071d26400", "9a3071d26400000000ffff", "\x90\x91\x92\x93"},
      // A stored block ends on a byte boundary: the header takes a byte of its own.
      {"stored block", "010300fcff616263", "000300fcff616263000000ffff", "abc"},
      // A stored block, then the final fixed block: only the final one loses its mark.
      {"two blocks", "000100feff610300", "000100feff6102000000ffff", "a"},
      // Bits after the end of the final block are the stored block's header: cleared.
      {"stray bits after the end", "03fc", "02000000ffff", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Byte flusso = Hex(c.completo);
    LasciaAperto(flusso);
    EXPECT_EQ(flusso, Hex(c.aperto));
    // Open, it reads on into whatever follows; closed by an empty final block it is whole.
    const Inflato letto = Inflate(flusso + Hex("0300"));
    EXPECT_TRUE(letto.completo);
    EXPECT_EQ(letto.avanzati, 0u);
    EXPECT_EQ(letto.dati, c.contenuto);
  }
}

TEST(LasciaApertoTest, AnythingButACompleteStreamIsRefused) {
  const struct {
    const char* what;
    const char* byte;
  } cases[] = {
      {"nothing", ""},
      {"no final block", "02000000ffff"},
      {"cut inside a stored block", "0103"},
      {"reserved block type", "07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Byte flusso = Hex(c.byte);
    EXPECT_THROW(LasciaAperto(flusso), std::logic_error);
  }
}

// The pieces of any input, cut anywhere and laid end to end, are one stream of the input.
TEST(CompressorePezziTest, PiecesLaidEndToEndInflateToTheWholeInput) {
  const std::string misto = Record(70'000) + Rumore(40'000) + std::string(90'000, '\0');
  const struct {
    const char* what;
    std::string dati;
    std::vector<size_t> pezzi;  // piece sizes to try; 0 for the whole input as one piece
  } cases[] = {
      {"empty", "", {0}},
      {"one byte", "x", {0, 1}},
      {"records", Record(300'000), {0, 4096, 65'543, 299'999}},
      {"noise (stored blocks)", Rumore(200'000), {0, 97, 65'536}},
      {"zeros", std::string(150'000, '\0'), {0, 333, 100'000}},
      {"mixed", misto, {0, 4096, 77'777}},
      {"byte by byte", Record(300), {1}},
  };
  TCompressorePezzi compressore;
  for (const auto& c : cases) {
    for (const size_t pezzo : c.pezzi) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(pezzo));
      const size_t passo = pezzo == 0 ? std::max<size_t>(c.dati.size(), 1) : pezzo;
      Byte flusso;
      size_t inizio = 0;
      do {
        const size_t n = std::min(passo, c.dati.size() - inizio);
        const bool ultimo = inizio + n == c.dati.size();
        Byte dati(c.dati.begin() + static_cast<std::ptrdiff_t>(inizio),
                  c.dati.begin() + static_cast<std::ptrdiff_t>(inizio + n));
        flusso = flusso + compressore.Comprimi(dati, ultimo);
        inizio += n;
      } while (inizio < c.dati.size());
      const Inflato letto = Inflate(flusso);
      EXPECT_TRUE(letto.completo);
      EXPECT_EQ(letto.avanzati, 0u);
      EXPECT_TRUE(letto.dati == c.dati);
    }
  }
}

// A piece is inflated again before it is handed over: whatever the deflate gave, open or last,
// it must unpack to exactly its input and end where its final block ends.
TEST(CompressorePezziTest, APieceThatDoesNotGiveBackItsInputIsRefused) {
  const struct {
    const char* what;
    std::string dati;
    std::function<void(Byte&)> guasto;
  } cases[] = {
      {"a byte flipped", Record(50'000), [](Byte& b) { b[b.size() / 2] ^= 0x10; }},
      {"a stored byte flipped", Rumore(20'000), [](Byte& b) { b[b.size() / 2] ^= 0x01; }},
      {"cut short", Record(50'000), [](Byte& b) { b.resize(b.size() - 3); }},
      {"a byte after the end", Record(50'000), [](Byte& b) { b.push_back(0); }},
      {"nothing", Record(100), [](Byte& b) { b.clear(); }},
      {"an empty input's stream given a byte", "", [](Byte& b) { b.push_back(0x03); }},
      // Another input's stream: complete and well formed, the wrong content.
      {"another input", Record(1'000),
       [](Byte& b) {
         Byte altro = Bytes(Record(1'001));
         b = TCompressorePezzi().Comprimi(altro, true);
       }},
  };
  TCompressorePezzi compressore;
  for (const auto& c : cases) {
    for (const bool ultimo : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (ultimo ? ", last piece" : ", open piece"));
      Byte dati = Bytes(c.dati);
      EXPECT_THROW(compressore.Comprimi(dati, ultimo, c.guasto), EBackupNonIntegro);
      // Undamaged, the same piece goes through (an open one closed by an empty final block).
      dati = Bytes(c.dati);
      const Byte pezzo = compressore.Comprimi(dati, ultimo);
      EXPECT_TRUE(Inflate(ultimo ? pezzo : pezzo + Hex("0300")).dati == c.dati);
    }
  }
}

}  // namespace
}  // namespace qp
