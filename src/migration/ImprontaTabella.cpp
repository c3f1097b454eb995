#include "migration/ImprontaTabella.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/Fields.h"

namespace qp {

namespace {

// CRC-32 and Adler-32 of zlib, the checksums the backup archive already relies on.
uint32_t Crc(uint32_t crc, const void* byte, size_t n) {
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(byte), n));
}

// The checksum of a field's current value: of a mark for null; else of a mark, the length and
// the value's own bytes (a text's characters, the stored form of anything else).
uint32_t CrcValore(const TField& campo, std::vector<char>& dati) {
  static constexpr char kNullo = '\0';
  const int dimensione = campo.DataSize();
  std::string testo;
  const char* valore = nullptr;
  size_t lunghezza = 0;
  if (dimensione <= 0) {
    // Blobs and memos, by their content.
    if (campo.IsNull()) return Crc(0, &kNullo, 1);
    testo = campo.AsString();
    valore = testo.data();
    lunghezza = testo.size();
  } else {
    dati.resize(static_cast<size_t>(dimensione));
    if (!campo.GetData(dati.data())) return Crc(0, &kNullo, 1);
    valore = dati.data();
    lunghezza = dati.size();
    if (campo.DataType() == ftString) {
      lunghezza = strnlen(valore, static_cast<size_t>(campo.Size()));  // up to its end
    } else if (campo.DataType() == ftVarBytes) {
      // A length, then that many bytes; what lies beyond them is no part of the value.
      lunghezza = std::min<size_t>(lunghezza, 2 + (static_cast<unsigned char>(valore[0]) |
                                                   (static_cast<unsigned char>(valore[1]) << 8)));
    }
  }
  const char intestazione[5] = {'\1', static_cast<char>(lunghezza & 0xFF),
                                static_cast<char>((lunghezza >> 8) & 0xFF),
                                static_cast<char>((lunghezza >> 16) & 0xFF),
                                static_cast<char>((lunghezza >> 24) & 0xFF)};
  return Crc(Crc(0, intestazione, sizeof intestazione), valore, lunghezza);
}

}  // namespace

std::vector<std::string> TImpronta::CampiDiversi(const TImpronta& altra) const {
  std::vector<std::string> diversi;
  for (size_t i = 0; i < campi.size() && i < altra.somme_campi.size(); ++i) {
    if (somme_campi[i] != altra.somme_campi[i]) diversi.push_back(campi[i]);
  }
  return diversi;
}

TCalcoloImpronta::TCalcoloImpronta(std::vector<std::string> campi) {
  impronta_.somme_campi.assign(campi.size(), 0);
  impronta_.campi = std::move(campi);
}

void TCalcoloImpronta::Aggiungi(const std::vector<const TField*>& valori) {
  // A record stands for the checksums of its values in field order: two records that trade
  // values keep every field's sum and change the records' one.
  record_.clear();
  for (size_t i = 0; i < valori.size(); ++i) {
    const uint32_t crc = CrcValore(*valori[i], dati_);
    impronta_.somme_campi[i] += crc;
    for (int k = 0; k < 4; ++k) record_.push_back(static_cast<char>((crc >> (8 * k)) & 0xFF));
  }
  const auto* byte = reinterpret_cast<const Bytef*>(record_.data());
  impronta_.somma_record += (static_cast<uint64_t>(Crc(0, byte, record_.size())) << 32) |
                            static_cast<uint32_t>(adler32_z(1, byte, record_.size()));
  ++impronta_.record;
}

}  // namespace qp
