// The fixed lists of the migration: the six table files whose names changed in the new
// release, and the table files the import brings into their target layout besides those the
// document register names. The run's plan (PianoConversione) is made from them; the phases and
// the command-line check both follow that plan.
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

// A row of the fixed import list, before the plan resolves it into a TRigaImportazione.
struct TRigaImportazioneFissa {
  TmtMemTable* tabella;
  Path schema;   // a file, or a wildcard pattern standing for every file that matches it
  bool salvata;  // the save phases write the table back to this (single) file
};

// The fixed import rows, in the order the import runs them.
std::vector<TRigaImportazioneFissa> RigheImportazioneFisse(const TDcArchivi& archivi,
                                                           const TDcDocumentiGas& documenti,
                                                           const Path& cartella_installazione);

}  // namespace qp
