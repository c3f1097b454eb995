#include "migration/ImprontaTabella.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"

namespace qp {

namespace {

uint64_t Checksum(const void* byte, size_t n) {
  return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(byte), n));
}

constexpr size_t kIntestazione = 5;  // a mark, then the value's length in four bytes

// The checksum of a field's current value: of a mark for null (and for what a table file keeps
// as null); else of a mark, the length and the value's own bytes (a text's characters, the stored
// form of anything else), laid out in `dati` one after the other.
uint64_t ChecksumValore(const TField& campo, std::vector<char>& dati) {
  static constexpr char kNullo = '\0';
  const int dimensione = campo.DataSize();
  size_t lunghezza = 0;
  if (dimensione <= 0) {
    // Blobs and memos, by their content.
    if (campo.IsNull()) return Checksum(&kNullo, 1);
    const std::string testo = campo.AsString();
    lunghezza = testo.size();
    dati.resize(kIntestazione + lunghezza);
    std::memcpy(dati.data() + kIntestazione, testo.data(), lunghezza);
  } else {
    dati.resize(kIntestazione + static_cast<size_t>(dimensione));
    char* valore = dati.data() + kIntestazione;
    if (!campo.GetData(valore)) return Checksum(&kNullo, 1);
    // A date of 0.0 is saved as a value and read back as null: it counts as the null it will be.
    if (IsDateTimeType(campo.DataType()) &&
        DateTimeReadsAsNull(DateTimeFromNative(campo.DataType(), valore))) {
      return Checksum(&kNullo, 1);
    }
    lunghezza = static_cast<size_t>(dimensione);
    if (campo.DataType() == ftString) {
      lunghezza = strnlen(valore, static_cast<size_t>(campo.Size()));  // up to its end
    } else if (campo.DataType() == ftVarBytes) {
      // A length, then that many bytes; what lies beyond them is no part of the value.
      const size_t dichiarata = static_cast<size_t>(static_cast<unsigned char>(valore[0])) |
                                (static_cast<size_t>(static_cast<unsigned char>(valore[1])) << 8);
      lunghezza = std::min(lunghezza, 2 + dichiarata);
    }
  }
  dati[0] = '\1';
  for (size_t k = 0; k < 4; ++k) dati[1 + k] = static_cast<char>((lunghezza >> (8 * k)) & 0xFF);
  return Checksum(dati.data(), kIntestazione + lunghezza);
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

uint64_t TCalcoloImpronta::Aggiungi(const std::vector<const TField*>& valori) {
  // A record stands for the checksums of its values in field order: two records that trade
  // values keep every field's sum and change the records' one.
  record_.clear();
  for (size_t i = 0; i < valori.size(); ++i) {
    const uint64_t checksum = ChecksumValore(*valori[i], dati_);
    impronta_.somme_campi[i] += checksum;
    record_.push_back(checksum);
  }
  const uint64_t checksum = Checksum(record_.data(), record_.size() * sizeof(uint64_t));
  impronta_.somma_record += checksum;
  ++impronta_.record;
  return checksum;
}

}  // namespace qp
