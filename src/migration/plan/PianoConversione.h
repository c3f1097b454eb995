// The plan of a run: which table files the phases rename, import, save and load, in which
// order and into which table; which document register entries they leave out and why; and,
// once the files have been examined, what each file holds now, how its layout differs from its
// table's and what it must hold after the run. The driver makes the plan before it changes
// anything and its phases follow it; the command-line check makes the same plan and prints it,
// so the two cannot drift apart. File names are told apart as Windows tells them apart.
//
// The plan refers to the tables of the data modules and to the registry's entries without
// owning them; both must outlive it. Paths are absolute, below the installation folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "migration/plan/ImprontaTabella.h"
#include "migration/tables/SupportoTabelle.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace qp {

// An error about table files of the installation: each named relative to the installation
// folder ("Tabelle\Clienti.dat: Stream read error"), so a support technician knows which of
// the archive's files to look at.
class EErroreFile : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EErroreFile"; }
};

class TDocumenti;
struct TDocReg;
class TmtMemTable;

// ---------------------------------------------------------------------------------------------
// The lists.

// One rename of the "Tabelle" folder as the rename phase will do it.
struct TRinominaPiano {
  enum class TEsito {
    NessunFile,  // nothing has the old name: nothing to do
    Saltata,     // the new name is taken: both stay as they are
    Rinominata,  // the old file will carry the new name
  };
  std::string vecchio;
  std::string nuovo;
  TEsito esito = TEsito::NessunFile;
};

// A table-bearing element of the document register, as the plan judges it.
struct TElementoRegistro {
  std::string documento;  // the document's id
  int numero = 0;         // n of "Tabella" + n; 0 when no register gave the entry
  std::string modulo;     // the names the register gives, as written ("?" when unknown)
  std::string nome_tabella;
  std::string file;                // "FileTabella" + n, as written
  TmtMemTable* tabella = nullptr;  // null when unresolved or refused
  // Why the phases leave this element alone (an Italian phrase); empty when they handle it.
  std::string esclusione;
};

// One row of the import: every file of `file` is compared with the table's layout and
// rewritten into it when it differs.
struct TRigaImportazione {
  struct TFileRiga {
    Path percorso;  // as the listing spells it, after the renames
    size_t indice;  // into TPianoConversione::file
  };
  TmtMemTable* tabella = nullptr;
  Path schema;                  // a file, or a wildcard pattern
  std::vector<TFileRiga> file;  // in listing order
};

// One save or load of a file of the "Tabelle" folder.
struct TPassoTabella {
  TmtMemTable* tabella = nullptr;
  std::string nome;               // the file's name in "Tabelle" (Windows-1252)
  size_t file = 0;                // index into TPianoConversione::file
  std::string campi_ordinamento;  // loads only: sort on these after the load
  std::string campo_chiave;       // loads only: the key whose highest value is taken
  bool ordina = false;            // loads only: CaricaOrdina rather than CaricaSeEsiste
};

// ---------------------------------------------------------------------------------------------
// The files.

// One field of a stored file's layout.
struct TCampoFile {
  std::string nome;
  TFieldType tipo = ftUnknown;
  int dimensione = 0;
};

// What the examination found in a file as it is before the run.
struct TEsameFile {
  bool esaminato = false;
  int32_t versione = 0;           // the file format version
  std::vector<TCampoFile> campi;  // its layout, in its order
  int64_t record = 0;             // records, without those marked deleted
  int64_t cancellati = 0;         // records marked deleted
  std::vector<TDifferenzaLayout> differenze;
  bool da_convertire = false;  // the import rewrites it into its table's layout

  // What trying every value found (ProvaValori): texts cut to a narrower field, values the
  // new type cannot take, and the first few of them in record order.
  struct TSegnalazione {
    bool errore;  // a value that cannot be converted (else a text that is cut)
    std::string testo;
  };
  bool valori_provati = false;
  int64_t valori_troncati = 0;
  int64_t valori_non_convertibili = 0;
  std::vector<TSegnalazione> segnalazioni;
  int64_t segnalazioni_omesse = 0;
  // The first key that repeats under a unique index the load phase will load the file with
  // (ControlloUnicita.h), as a phrase; empty when none does or the file was not checked.
  std::string chiave_duplicata;

  // What the file must hold after the run: its layout, and the fingerprint of its records over
  // every field but those the run adds with no value. Fields whose value the run changes on
  // purpose are compared by the value it gives them: a text cut or a value carried into another
  // type through its text form, the fix-up's "Data" taken from "DataCompilazione".
  std::vector<TCampoFile> layout_finale;
  std::vector<std::string> campi_aggiunti;    // not compared: they start with no value
  std::vector<std::string> campi_convertiti;  // compared by their converted value
  bool data_da_compilazione = false;          // "Data" compared as the fix-up sets it
  TImpronta attesa;
};

// What reading a written file back found.
struct TVerificaFile {
  bool eseguita = false;
  bool riuscita = false;
  int64_t record = 0;      // records in the file as the run left it
  int64_t cancellati = 0;  // records marked deleted in it
  std::string differenza;  // what differs (an Italian phrase); empty when it succeeded
};

// A table file the plan reads or writes.
struct TFilePiano {
  Path percorso;  // where the phases find it: after the renames
  Path attuale;   // where it is now (before the renames)
  TmtMemTable* tabella = nullptr;
  // What the phases do with it.
  bool importato = false;
  bool salvato = false;
  bool caricato = false;
  bool esiste = false;                  // something has that name once the renames are done
  FileKind genere = FileKind::Missing;  // what `attuale` is, following links
  // Why no phase may read or write it (an Italian sentence naming it); empty when it is fit:
  // the name stands for a folder, a pipe or a device; its name on disk is not valid in the
  // platform's encoding, or hides the file the register names under another encoding; the
  // register's name for it cannot be represented on the platform.
  std::string problema;
  TEsameFile esame;
  TVerificaFile verifica;

  // True when a phase of the run writes it: the import converts it, or it is in the save set.
  bool Scritto() const { return (importato && esame.da_convertire) || salvato; }
};

// ---------------------------------------------------------------------------------------------
// The plan.

struct TPianoConversione {
  Path installazione;
  Path tabelle;  // the "Tabelle" folder
  std::vector<TRinominaPiano> rinomine;
  std::vector<TElementoRegistro> elementi;  // every table-bearing element, register order
  std::vector<TRigaImportazione> importazioni;
  std::vector<TPassoTabella> salvataggi;
  std::vector<TPassoTabella> caricamenti;
  TmtMemTable* tabella_conversione = nullptr;  // the table the fix-up walks
  std::vector<TFilePiano> file;
  // Each file's index in `file` under the key that tells its path apart as Windows tells names
  // apart; made with `file` by PreparaPiano.
  std::map<std::string, size_t> indice_file;

  // The file at `percorso` (after the renames), or null. A search on the name.
  const TFilePiano* Trova(const Path& percorso) const;
  // The file the fix-up walks: the last of its table's loads whose file exists; null when
  // none does.
  const TFilePiano* FileConversione() const;
  // True when the records the fix-up patches are written back to `f`, a file of `file`.
  bool ConversioneScrittaIn(const TFilePiano& f) const {
    return &f == FileConversione() && f.salvato;
  }
};

// The plan of a run over `installazione` with the data modules owned by `applicazione` and the
// registry `registro`, as things stand now: the renames that will happen, the files the import
// will list afterwards, the saves and loads, and what is wrong with any file's kind or name.
// Nothing is read but folder listings: the register's names for its elements come from the
// registry, which kept them when it read the register. Files are found by hashed lookups, so
// each registry entry costs one listing of its folder (for its import row) and no walk over the
// other entries or files. Raises the system's error when a data module is missing.
TPianoConversione PreparaPiano(const TApplication& applicazione, const Path& installazione,
                               const TDocumenti& registro);

// The registry's elements that name a file another table already owns (a fixed file of the
// phases or an earlier element's), in the order the phases would meet them. The plan leaves
// them out; the dialog tells the user about each once, when the register has been read.
struct TElementoConflitto {
  std::string documento;
  const TDocReg* elemento;
  std::string tabella;       // the element's table
  std::string proprietaria;  // the table that owns the file
};
std::vector<TElementoConflitto> ElementiInConflitto(const TApplication& applicazione,
                                                    const Path& installazione,
                                                    const TDocumenti& registro);

// Records in `file.esame` what the layout of `letta` (the file read as the import reads it, in
// its own layout) says: the format version `versione`, its fields, how they differ from the
// fields of the file's table and whether the import converts it. The counts of records are
// the reader's to fill (LeggiFile, VerificaConversione.h).
void EsaminaLayout(TFilePiano& file, TmtMemTable& letta, int32_t versione);

// A file's name relative to the installation, as messages give it ("Tabelle\Clienti.dat").
std::string NomeRelativo(const TPianoConversione& piano, const Path& percorso);

}  // namespace qp
