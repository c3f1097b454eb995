// The values of chosen fields of a table's records, laid out one after the other as one string
// of bytes: what whatever compares records (a table with the file it was saved to, a file
// before and after a conversion) hashes once per record instead of once per value.
//
// Each value is self-delimiting: a null is one byte 0x00; a value of fixed size (a number, a
// boolean, a date, a currency, a BCD, a fixed run of bytes) is 0x01 and its stored form; a
// value of its own length (a text up to its end, the used part of a var-bytes value, a blob's
// or memo's content) is 0x02, its length in four bytes and its bytes. So two records give equal
// strings exactly when each chosen field holds the same value in both, provided the fields at
// each position have the same type (and, for fixed runs of bytes, the same size): a text
// compares by its bytes, anything else by the bits of its stored form. A date, time or
// date-time that a table file cannot keep and reads back as null (DateTimeReadsAsNull,
// BinaryStreamFormat.h) gives the null's byte, so a table matches the file it is saved to.
//
// Values are taken from the record's bytes where the record holds them (the fields stored in
// place, and texts in their own var-length blocks); the others (blobs, memos, compressed texts,
// a text a cursor buffer shares with its store record) through their field object.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/DbTypes.h"

namespace qp {

class TField;
class TmtCommon;
class TmtCustomMemTable;
struct TmtRecord;

class TmtRecordImage {
 public:
  // REQUIRES: every field belongs to `table`. The table must keep its layout, and its record
  // store must live, as long as the image is used.
  TmtRecordImage(TmtCustomMemTable& table, const std::vector<const TField*>& fields);

  // Appends the values `record` holds in the fields, in their order.
  // REQUIRES: record is one of the table's records, and the table's fields stand on it (it is
  // the current record, or the override record of a load): values that are not in the
  // record's bytes are read through the fields.
  void Append(const TmtRecord* record, std::string& out) const;

  // Appends the current value of `field`, read through the field object: the same bytes
  // Append gives for it.
  static void AppendField(const TField& field, std::string& out);

 private:
  // How one field's value is found in a record.
  struct Part {
    enum Kind {
      kThroughField,  // read through the field object
      kFixed,         // the stored form in place
      kDate,          // the same, null when it reads back as null
      kString,        // a text in place, up to its end
      kVarBytes,      // a length and bytes in place
      kVarString,     // a text in its own var-length block
    };
    Kind kind = kThroughField;
    const TField* field = nullptr;
    TFieldType type = ftUnknown;
    int offset = 0;       // of the indicator byte in the data area
    int native_size = 0;  // of the stored form in place
    int text_size = 0;    // the longest text (kString, kVarString)
    int field_no = 0;
  };

  TmtCommon& store_;
  std::vector<Part> parts_;
  size_t bound_ = 0;  // the longest image of the parts not read through their field
};

}  // namespace qp
