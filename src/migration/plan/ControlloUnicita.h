// Keys that repeat under the unique indexes a table file will be loaded with. The load phase
// reads a file whose layout already is its table's into the data module's table, and at the end
// of that load every unique index in force is sorted and refuses two equal keys ("Duplicate
// index value. Operation aborted."), after the renames and the first save. The check looks for
// such keys before anything changes, while it reads the file once, record by record.
//
// It keeps only the keys: for each unique index a table of its key fields and the record's
// position, sorted at the end by the engine's own index, with the index's field names and
// options and the locale of the table the load fills, so two keys are equal exactly when the
// load would find them equal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qp {

class TIndexDef;
class TIndexDefs;
class TmtMemTable;
struct TFilePiano;

// The unique index definitions in force once the load phase has loaded `file`, given `letta`,
// the table the file has been read into with its own layout and index definitions: none when
// no load reads the file, or when the import rewrites it (the check reads its records whole
// then, into `letta`, whose own indexes refuse repeated keys); the file's own when it stores
// any (the load replaces the table's with them); else those of the file's table.
std::vector<const TIndexDef*> IndiciUniciAlCaricamento(const TFilePiano& file, TmtMemTable& letta);

class TControlloUnicita {
 public:
  // Checks the keys of `letta`'s records under `indici`, compared in the locale `locale_id`.
  // An index naming a field `letta` lacks is left out (the load fails on it in its own way).
  // REQUIRES: `letta`'s fields are defined; it and the definitions outlive the check.
  TControlloUnicita(TmtMemTable& letta, const std::vector<const TIndexDef*>& indici,
                    int32_t locale_id);
  ~TControlloUnicita();
  TControlloUnicita(const TControlloUnicita&) = delete;
  TControlloUnicita& operator=(const TControlloUnicita&) = delete;

  // Takes the key of the record `letta`'s fields stand on, at position `posizione` (from 1).
  void Record(int64_t posizione);

  // The first record in file order whose key an earlier record has under one of the indexes,
  // as a phrase: "valore duplicato nell'indice univoco IdxNome (campi Nome): record 5, valore
  // \"ROSSI\" (come il record 2)"; empty when no key repeats. Sorts the keys: call once, at the
  // end of the file.
  std::string Risultato();

 private:
  struct TChiavi;
  std::vector<std::unique_ptr<TChiavi>> chiavi_;
};

}  // namespace qp
