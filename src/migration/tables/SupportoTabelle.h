// The table helpers of the migration (unit Supporto): compare a stored table file's layout
// with the layout a data-module table declares, carry an out-of-date file's records over by
// field name and rewrite the file; list files by a wildcard path; load a file when it exists;
// load, sort and take the highest key. Helpers return values and let errors propagate; the
// phases catch them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/DbTypes.h"
#include "platform/FileSystem.h"

namespace qp {

class TDataSet;
class TField;
class TmtMemTable;
class TmtCustomStreamFormat;

// True when the dataset's field definitions hold `nome`, compared ignoring letter case.
bool CampoDefinito(const TDataSet& dataset, std::string_view nome);

// The full paths of the entries of a folder whose names match the wildcard pattern of
// `percorso` (its part after the last separator; "*" and "?", letter case ignored), entries of
// every kind, folders included, in the order the file system returns them. A missing folder
// or no match gives an empty list.
std::vector<Path> ElencaFile(const Path& percorso);

// One way a stored file's layout departs from the layout a table declares.
struct TDifferenzaLayout {
  enum class TGenere {
    Mancante,           // the table declares the field, the file lacks it
    TipoDiverso,        // both have it, with other data types
    DimensioneDiversa,  // both have it with the same type and other sizes
    InPiu,              // only the file has it: no difference by itself; a rewrite drops it
  };
  TGenere genere;
  // The field's name as the table declares it; for InPiu, as the file spells it.
  std::string campo;
  TFieldType tipo_file = ftUnknown;  // ftUnknown for Mancante
  int dimensione_file = 0;
  TFieldType tipo_dichiarato = ftUnknown;  // ftUnknown for InPiu
  int dimensione_dichiarata = 0;
};

// Every difference between the declared layout of `destinazione` and the layout of `file` (a
// table loaded from a stored file): first the declared fields in their order (missing, of
// another type, of another size; the size compared as the file stores it, in 16 bits), then the
// fields only the file has, in its order. Names are compared ignoring letter case.
std::vector<TDifferenzaLayout> DifferenzeLayout(TmtMemTable& destinazione, TmtMemTable& file);

// True when one of `differenze` makes the file differ (a field only the file has does not).
bool LayoutDiverso(const std::vector<TDifferenzaLayout>& differenze);

// Loads the table file at `percorso` into a temporary table with a default binary format and
// compares the declared layout of `destinazione` with it, field by field by name, data type
// and size (a field only the file has is no difference; order is not compared). At the first
// difference the file's records are copied into `destinazione` (CopiaPerNome) and the file is
// rewritten from it in the declared layout: returns true. When nothing differs, returns false
// and touches neither the table nor the file.
bool ImportaFileTabella(TmtMemTable& destinazione, const Path& percorso);

// Makes `tabella`, still closed, one of the run's own tables that a file is read into: stored
// as the data modules' tables are, and with no lock on its records, since no other table
// attaches to it and only the thread that reads it uses it.
void TabellaPropria(TmtMemTable& tabella);

// Empties `destinazione`, then appends one record per record of `origine` and fills every
// field that both define. A value whose field keeps its type (and, for text, its size or a
// larger one) is copied exactly; any other value travels through its text form, so a text is
// cut to a narrower field and a text that the new type cannot take fails with the field
// layer's conversion error. Returns true.
bool CopiaPerNome(TDataSet& origine, TmtMemTable& destinazione);

// One field that a record copy fills: the source field and the target field of the same name.
// `esatta`: the value keeps its type (and, for text, its size), so its bytes travel unchanged.
struct TCoppiaCampi {
  TField* da;
  TField* a;
  bool esatta;
};

// The pairs CopiaPerNome fills, in the target's field order.
std::vector<TCoppiaCampi> CampiComuni(TDataSet& origine, TmtMemTable& destinazione);

// Copies the current value of `c.da` into `c.a` (whose dataset is in edit or insert state) the
// way CopiaPerNome does: exactly, or through its text form; a null stays null. `buffer` is
// scratch space reused between calls.
void CopiaValore(const TCoppiaCampi& c, std::vector<char>& buffer);

// ImportaFileTabella for every file that ElencaFile lists for `percorso`, in list order.
// Returns the files that were rewritten (and so are the last ones `destinazione` was filled
// from, the last of them holding its records now).
std::vector<Path> ImportaFileTabelle(const Path& percorso, TmtMemTable& destinazione);

// With `carica` on: loads the file `nome_file` of the "Tabelle" folder of
// `cartella_installazione` into `tabella` through `formato`, when such a file exists.
// Returns true when it loaded something.
bool CaricaSeEsiste(TmtMemTable& tabella, const Path& cartella_installazione,
                    const std::string& nome_file, bool carica, TmtCustomStreamFormat& formato);

// The highest integer value of `campo` over every record the dataset shows, at least 0 (a
// null reads as 0). Leaves the cursor past the last record.
int32_t ValoreMassimo(TDataSet& dataset, std::string_view campo);

// With `carica` on and the file present: loads it as CaricaSeEsiste does, sorts the table on
// `campi_ordinamento` (when not empty) with the table's own sort options and returns
// ValoreMassimo of `campo_chiave`; otherwise returns 0 without touching the table.
int32_t CaricaOrdina(TmtMemTable& tabella, const Path& cartella_installazione,
                     const std::string& nome_file, std::string_view campi_ordinamento,
                     std::string_view campo_chiave, bool carica, TmtCustomStreamFormat& formato);

// The folder "Tabelle" of an installation folder.
Path CartellaTabelle(const Path& cartella_installazione);

}  // namespace qp
