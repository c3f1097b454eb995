// A table's records reduced to what a migration must keep: how many there are and checksums of
// their values over a chosen list of fields, one over whole records and one per field for the
// fields that have a sum of their own. Sums of per-value and per-record checksums do not depend
// on the records' order, so a table sorted anew has the same fingerprint, while a record lost,
// added or changed in any compared value changes it, short of a collision of 64-bit checksums.
// Nothing of the records is kept: a fingerprint is a few numbers per field.
//
// A record's checksum is the checksum of one string of bytes: the values of its fields without
// a sum of their own, laid out as their record holds them (TmtRecordImage, RecordImage.h), then
// the checksums of the values of the others. So a field without a sum costs no checksum of its
// own: a verification reads millions of values, most of them carried as they were. Which of
// those fields differ is not told by the fingerprint; the fields with a sum (those a
// conversion changes) are named by theirs.
//
// The checksums are XXH3's 64 bits: fingerprints are compared within one run of the program and
// never stored, so no standard checksum is owed, and XXH3 hashes a record's bytes several times
// faster than the standard library's hash of bytes, which cost a fingerprint more than its
// image did.
//
// A value is compared exactly: a text by its bytes, a number, a date or a boolean by the bits of
// its stored form, a null as a null. A value that a table file cannot keep and reads back as
// null (a date or time of 0.0, BinaryStreamFormat.h) is compared as that null, so a table
// matches the file it is saved to. Two fingerprints compare when they were made over the same
// fields, of the same types, with the same fields summed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qp {

class TField;
class TmtRecordImage;
class TmtCustomMemTable;
struct TmtRecord;

struct TImpronta {
  std::vector<std::string> campi;  // the compared fields, in this order
  std::vector<bool> sommati;       // per field: whether it has a sum of its own
  int64_t record = 0;
  std::vector<uint64_t> somme_campi;  // per field: the sum of its values' checksums, or 0
  uint64_t somma_record = 0;          // the sum of the whole records' checksums

  // The compared fields with a sum of their own whose values differ between the two (as
  // multisets of values); both must compare the same fields.
  std::vector<std::string> CampiDiversi(const TImpronta& altra) const;
  // Whether every compared field has a sum of its own: then records that differ while no
  // field's sum does hold the same values, traded between them.
  bool TuttiSommati() const;
  bool operator==(const TImpronta& altra) const = default;
};

// Builds a fingerprint one record at a time.
class TCalcoloImpronta {
 public:
  // Every field with a sum of its own; the values come with each record (Aggiungi).
  explicit TCalcoloImpronta(std::vector<std::string> campi);
  // `valori[i]` holds the value of `campi[i]`: a field of `tabella` where `sommati[i]` is
  // false, read from the record AggiungiRecord is given; else any field that stands on that
  // record when it is added (a field of another table that holds a converted value).
  // REQUIRES: the three lists are as long as `campi`; `tabella` keeps its layout while
  // records are added.
  TCalcoloImpronta(std::vector<std::string> campi, std::vector<bool> sommati,
                   TmtCustomMemTable& tabella, std::vector<const TField*> valori);
  ~TCalcoloImpronta();

  // Adds one record: the values of the compared fields, in the order of `campi`. The fields
  // must stand on the record to add (the current record of their dataset). Returns the
  // record's own checksum, by which a diagnosis tells which records differ.
  // REQUIRES: made by the first constructor.
  uint64_t Aggiungi(const std::vector<const TField*>& valori);
  // Adds `record`, a record of the table the second constructor was given, on which its
  // fields stand (its current or override record). Returns the record's own checksum.
  // REQUIRES: made by the second constructor.
  uint64_t AggiungiRecord(const TmtRecord* record);

  const TImpronta& Risultato() const { return impronta_; }

 private:
  uint64_t Somma(const TmtRecord* record, const std::vector<const TField*>& valori);

  TImpronta impronta_;
  std::unique_ptr<TmtRecordImage> immagine_;  // the fields without a sum, when there are any
  std::vector<const TField*> valori_;         // given to the second constructor
  std::vector<size_t> sommati_;               // the positions of the fields with a sum
  std::string record_;  // the current record: its image, then its values' checksums
  std::string dati_;    // one value with a sum, laid out as in an image
};

}  // namespace qp
