#include "migration/ImprontaTabella.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

#include "engine/Fields.h"

namespace qp {

namespace {

// CRC-32 and Adler-32 of zlib, the checksums the backup archive already relies on; a whole
// record gets both, side by side in 64 bits.
uint32_t Crc(const std::string& byte) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(byte.data()), byte.size()));
}

uint32_t Adler(const std::string& byte) {
  return static_cast<uint32_t>(
      adler32_z(1, reinterpret_cast<const Bytef*>(byte.data()), byte.size()));
}

void AggiungiLunghezza(std::string& byte, size_t lunghezza) {
  for (int i = 0; i < 4; ++i) byte.push_back(static_cast<char>((lunghezza >> (8 * i)) & 0xFF));
}

// The bytes that stand for a field's current value: a mark for null, else a mark, the length
// and the value's own bytes (a text's characters, the stored form of anything else).
void ByteValore(const TField& campo, std::vector<char>& dati, std::string& byte) {
  byte.clear();
  if (campo.IsNull()) {
    byte.push_back('\0');
    return;
  }
  byte.push_back('\1');
  const int dimensione = campo.DataSize();
  if (campo.DataType() == ftString || dimensione <= 0) {
    // Texts up to their end, blobs and memos by their content.
    const std::string testo = campo.AsString();
    AggiungiLunghezza(byte, testo.size());
    byte += testo;
    return;
  }
  dati.assign(static_cast<size_t>(dimensione), '\0');
  campo.GetData(dati.data());
  size_t lunghezza = dati.size();
  if (campo.DataType() == ftVarBytes) {
    // A length, then that many bytes; what lies beyond them is no part of the value.
    lunghezza = std::min<size_t>(
        lunghezza, 2 + (static_cast<unsigned char>(dati[0]) | (static_cast<unsigned char>(dati[1]) << 8)));
  }
  AggiungiLunghezza(byte, lunghezza);
  byte.append(dati.data(), lunghezza);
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
  record_.clear();
  for (size_t i = 0; i < valori.size(); ++i) {
    ByteValore(*valori[i], dati_, valore_);
    impronta_.somme_campi[i] += Crc(valore_);
    record_ += valore_;
  }
  impronta_.somma_record += (static_cast<uint64_t>(Crc(record_)) << 32) | Adler(record_);
  ++impronta_.record;
}

}  // namespace qp
