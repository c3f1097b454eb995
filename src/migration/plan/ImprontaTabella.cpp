/*
 * Reduces a table's records to a fingerprint: a count, a sum of checksums for each summed field
 * and a sum of whole-record checksums. Because checksums are added up, the order in which records
 * arrive does not matter. Both ways of adding a record end in Somma, which updates all three.
 */
#include "migration/plan/ImprontaTabella.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <string_view>
#include <utility>

#include "engine/Fields.h"
#include "engine/RecordImage.h"

namespace qp {

namespace {

uint64_t Checksum(std::string_view byte) { return XXH3_64bits(byte.data(), byte.size()); }

void AppendChecksum(std::string& record, uint64_t checksum) {
  char byte[sizeof checksum];
  for (size_t k = 0; k < sizeof checksum; ++k) {
    // The lowest byte goes first whatever the machine's own order: 0x0102 appends 02, 01 and six
    // zero bytes.
    byte[k] = static_cast<char>((checksum >> (8 * k)) & 0xFF);
  }
  record.append(byte, sizeof byte);
}

}  // namespace

// Fields are matched by position, not by name. One that neither side sums stands at 0 in both and
// is not listed, even when its values differ.
std::vector<std::string> TImpronta::CampiDiversi(const TImpronta& altra) const {
  std::vector<std::string> diversi;
  for (size_t i = 0; i < campi.size() && i < altra.somme_campi.size(); ++i) {
    if (somme_campi[i] != altra.somme_campi[i]) diversi.push_back(campi[i]);
  }
  return diversi;
}

// When this is false, a difference may lie in a field that CampiDiversi cannot name and show only
// in the record sum.
bool TImpronta::TuttiSommati() const {
  for (const bool s : sommati) {
    if (!s) return false;
  }
  return true;
}

// Leaves valori_ empty, so records must come through Aggiungi, with their values in the order of
// campi.
TCalcoloImpronta::TCalcoloImpronta(std::vector<std::string> campi) {
  impronta_.somme_campi.assign(campi.size(), 0);
  impronta_.sommati.assign(campi.size(), true);
  impronta_.campi = std::move(campi);
  for (size_t i = 0; i < impronta_.campi.size(); ++i) sommati_.push_back(i);
}

// The names, flags and fields run in parallel, one entry for each field. Fields without a sum go
// into a record image, so they still count in the record's checksum.
TCalcoloImpronta::TCalcoloImpronta(std::vector<std::string> campi, std::vector<bool> sommati,
                                   TmtCustomMemTable& tabella, std::vector<const TField*> valori)
    : valori_(std::move(valori)) {
  impronta_.somme_campi.assign(campi.size(), 0);
  impronta_.campi = std::move(campi);
  impronta_.sommati = std::move(sommati);
  std::vector<const TField*> senza_somma;
  for (size_t i = 0; i < valori_.size(); ++i) {
    if (impronta_.sommati[i]) {
      sommati_.push_back(i);
    } else {
      senza_somma.push_back(valori_[i]);
    }
  }
  if (!senza_somma.empty()) immagine_ = std::make_unique<TmtRecordImage>(tabella, senza_somma);
}

TCalcoloImpronta::~TCalcoloImpronta() = default;

uint64_t TCalcoloImpronta::Aggiungi(const std::vector<const TField*>& valori) {
  return Somma(nullptr, valori);
}

// The record reaches only the image; the summed fields are read through valori_, so these must
// stand on that same record.
uint64_t TCalcoloImpronta::AggiungiRecord(const TmtRecord* record) {
  return Somma(record, valori_);
}

uint64_t TCalcoloImpronta::Somma(const TmtRecord* record,
                                 const std::vector<const TField*>& valori) {
  // A record stands for its values in field order: two records that trade values keep every
  // field's sum and change the records' one.
  record_.clear();
  if (immagine_) immagine_->Append(record, record_);
  for (const size_t i : sommati_) {
    dati_.clear();
    TmtRecordImage::AppendField(*valori[i], dati_);
    const uint64_t checksum = Checksum(dati_);
    impronta_.somme_campi[i] += checksum;
    // Each summed field takes eight bytes whatever its length, so "AB" beside "C" cannot run
    // together into the same bytes as "A" beside "BC".
    AppendChecksum(record_, checksum);
  }
  const uint64_t checksum = Checksum(record_);
  impronta_.somma_record += checksum;
  ++impronta_.record;
  return checksum;
}

}  // namespace qp
