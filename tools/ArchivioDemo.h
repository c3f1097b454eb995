// Makes a Tarvelonica installation the way an older release left it, with table files in the
// layouts and file format versions of earlier releases, and says what a correct migration must
// leave behind: for every table file, its final field list and every record it must hold.
//
// The installation holds "Tarvelonica.exe" (empty), "Tabelle", "AllegatiObbligatori" and
// "Presets" with:
//   - the archive tables (customers, declarations, distributors, boilers, standards, the firm,
//     models) in older layouts: fields added since, fields dropped since, strings made wider or
//     narrower, fields whose type changed, field names in another letter case; some files are
//     already in the current layout and must keep their records;
//   - the six files under the names of the previous layout, one of them also present under its
//     new name (the rename must leave both alone);
//   - the document register "Presets\DocRegister.ini" binding the document tables to their
//     files, with a table name that resolves to nothing and a file that does not exist yet;
//   - preset files "*.tpa" / "*.tpm" and list files "Apparecchiature*.dat" / "Materiali*.dat";
//   - "AllegatiObbligatori.dat" with "DataCompilazione" besides the current fields, so the
//     fix-up copies it into "Data";
//   - in some files, records marked deleted, which the engine never shows: the manifest leaves
//     them out, and a migration may drop them.
// Texts carry Italian accented letters (Windows-1252) and, where the file's version can store
// them, null values. The same parameters always give the same installation, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DbTypes.h"
#include "platform/FileSystem.h"

namespace qp::demo {

enum class TVarianteArchivio {
  // Everything above; the migration must complete.
  Completa,
  // As Completa, and the register binds one table (TabellaAllegatoB) to two files, each with
  // its own records; neither may receive the other's.
  TabellaSuDueFile,
  // "AllegatiObbligatori.dat" has "DataCompilazione" but no "Data" and the register does not
  // bind it, so the file reaches the fix-up in its own layout and the fix-up phase must fail.
  DataCompilazioneSenzaData,
  // As Completa, and the register binds TabellaAllegatoA also to "Norme.dat", a file the
  // standards' table owns (and already in its current layout): the phases must leave that
  // element out, so "Norme.dat" keeps its layout and records.
  ElementoSuFileAltrui,
  // As Completa, but "Dichiarazioni.dat" is already in the current layout, with the index
  // definitions the current release saves and its records not in customer order: the import
  // leaves it alone, and the run must still save it in "IdCliente" order.
  DichiarazioniNelFormatoCorrente,
};

struct TParametriArchivio {
  Path cartella;             // the installation folder; created when missing
  int clienti = 40;          // records of "Clienti.dat"
  int dichiarazioni = 120;   // records of "Dichiarazioni.dat"
  int righe_documento = 25;  // records of each document table file
  int righe_elenco = 6;      // records of each preset and list file
  uint32_t seme = 1;
  TVarianteArchivio variante = TVarianteArchivio::Completa;
  // Off: the manifest lists files and layouts but no records (for archives too large to hold
  // twice in memory).
  bool con_record = true;
};

struct TCampoAtteso {
  std::string nome;  // exactly as the file must spell it
  TFieldType tipo;
  int dimensione;
};

// One expected value: its text form (Windows-1252) or null.
using TValoreAtteso = std::optional<std::string>;

// One table file as a correct migration leaves it.
struct TFileAtteso {
  std::string percorso;  // below the installation folder, '/' between folders
  // The data-module table whose layout the file must have; empty for a file that no phase
  // may touch.
  std::string tabella;
  // The file must still hold these very bytes (a file that no phase may rewrite).
  std::optional<std::string> byte_invariati;
  std::vector<TCampoAtteso> campi;
  // One entry per record, values in the order of `campi`. In file order unless
  // `campo_ordinamento` is set: then the file must hold the same records with that field's
  // integer values never decreasing, equal keys in any order.
  std::vector<std::vector<TValoreAtteso>> record;
  std::string campo_ordinamento;

  // The position of `nome` in `campi` (ignoring letter case), or -1.
  int IndiceCampo(std::string_view nome) const;
  // The expected value of `nome` in record `r`; an unknown field name is a fault of the caller
  // and throws std::out_of_range.
  const TValoreAtteso& Valore(size_t r, std::string_view nome) const;
};

struct TRinominaAttesa {
  std::string vecchio;  // "AllegatoH_A.dat"
  std::string nuovo;    // "AllegatoH.dat"
  bool vecchio_resta;   // the new name was taken already, so the old file stays
};

struct TManifesto {
  std::vector<TFileAtteso> file;
  std::vector<TRinominaAttesa> rinomine;
  // Bytes written, over all table files.
  int64_t byte_tabelle = 0;

  // The entry for a path as given in TFileAtteso::percorso (letter case ignored); null when
  // there is none.
  const TFileAtteso* Trova(std::string_view percorso) const;
};

// Writes the installation into `parametri.cartella` (existing files of the same names are
// replaced; nothing else is removed) and returns its manifest. Errors of the file layer
// propagate as the platform's exceptions.
TManifesto GeneraArchivio(const TParametriArchivio& parametri);

}  // namespace qp::demo
