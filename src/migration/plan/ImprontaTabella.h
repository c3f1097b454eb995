// A table's records reduced to what a migration must keep: how many there are and checksums of
// their values over a chosen list of fields, one per field and one over whole records. Sums of
// per-value and per-record checksums do not depend on the records' order, so a table sorted
// anew has the same fingerprint, while a record lost, added or changed in any compared value
// changes it, short of a collision of 64-bit checksums. Nothing of the records is kept: a
// fingerprint is a few numbers per field.
//
// The checksums are the standard library's hash of bytes: fingerprints are compared within one
// run of the program and never stored, and that hash costs a fraction of a CRC call on values
// of a few bytes, made once per value of every record a run reads.
//
// A value is compared exactly: a text by its bytes, a number, a date or a boolean by the bits of
// its stored form, a null as a null. A value that a table file cannot keep and reads back as
// null (a date or time of 0.0, BinaryStreamFormat.h) is compared as that null, so a table
// matches the file it is saved to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qp {

class TField;

struct TImpronta {
  std::vector<std::string> campi;  // the compared fields, in this order
  int64_t record = 0;
  std::vector<uint64_t> somme_campi;  // per field: the sum of its values' checksums
  uint64_t somma_record = 0;          // the sum of the whole records' checksums

  // The compared fields whose values differ between the two (as multisets of values); both
  // must compare the same fields.
  std::vector<std::string> CampiDiversi(const TImpronta& altra) const;
  bool operator==(const TImpronta& altra) const = default;
};

// Builds a fingerprint one record at a time.
class TCalcoloImpronta {
 public:
  explicit TCalcoloImpronta(std::vector<std::string> campi);

  // Adds one record: the values of the compared fields, in the order of `campi`. The fields
  // must stand on the record to add (the current record of their dataset). Returns the
  // record's own checksum, by which a diagnosis tells which records differ.
  uint64_t Aggiungi(const std::vector<const TField*>& valori);

  const TImpronta& Risultato() const { return impronta_; }

 private:
  TImpronta impronta_;
  std::vector<uint64_t> record_;  // the checksums of the current record's values
  std::vector<char> dati_;        // one value in its stored form, after a mark and its length
};

}  // namespace qp
