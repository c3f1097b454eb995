// The fixed lists of the migration: the six table files whose names changed in the new
// release, and the fixed table files (besides those the document register names) with what the
// phases do with each: import it into its target layout, save it, load it, walk it in the
// fix-up. The run's plan (PianoConversione) derives its lists from them; the phases and the
// command-line check both follow that plan.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace qp {

class TmtMemTable;
class TDcArchivi;
class TDcDocumentiGas;

// Old name first; all in the "Tabelle" folder, renamed in this order.
inline constexpr std::array<std::pair<const char*, const char*>, 6> kRinomine = {{
    {"AllegatoH_A.dat", "AllegatoH.dat"},
    {"AllegatoH_Q.dat", "AllegatoH1.dat"},
    {"AllegatoG_A.dat", "AllegatoG.dat"},
    {"AllegatoG_Q.dat", "AllegatoG1.dat"},
    {"RapportoProva_Apparecchio.dat", "RapportoProva.dat"},
    {"RapportoProva_Dati.dat", "RapportoProva1.dat"},
}};

// One fixed table file, or a pattern of files, and the phases it takes part in.
struct TFileFisso {
  TmtMemTable* tabella;
  const char* cartella;  // a data folder of the installation
  const char* nome;      // a file, or a wildcard pattern standing for every file that matches it
  // Its place in the import's order (from 1); 0 when the import leaves it alone.
  int importazione;
  // The save phases write the table back to this (single) file, and the load phase reads it;
  // saves and loads run in the order of the rows, the register's tables after `prima`'s.
  bool salvato;
  bool caricato;
  bool prima_del_registro;  // saved and loaded before the register's tables
  // Loads only: sorted on these fields after the load (CaricaOrdina), and the key whose
  // highest value is taken.
  const char* campi_ordinamento;
  const char* campo_chiave;
  bool ordina;
  bool corretto;  // the table the fix-up walks
};

// The fixed table files, in the order the save and load phases take them.
std::vector<TFileFisso> FileFissi(const TDcArchivi& archivi, const TDcDocumentiGas& documenti);

struct TRigaImportazioneFissa {
  TmtMemTable* tabella;
  Path schema;  // a file, or a wildcard pattern standing for every file that matches it
};

// The fixed import rows, in the order the import runs them.
std::vector<TRigaImportazioneFissa> RigheImportazioneFisse(const TDcArchivi& archivi,
                                                           const TDcDocumentiGas& documenti,
                                                           const Path& cartella_installazione);

}  // namespace qp
