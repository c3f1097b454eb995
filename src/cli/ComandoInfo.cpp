// quenipor-cli info FILE...: what a table file holds, without changing it.
#include <CLI/CLI.hpp>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliComuni.h"
#include "cli/Comandi.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "engine/Record.h"
#include "engine/RecordStore.h"

namespace qp::cli {

namespace {

// The text is Windows-1252, where \xEC is the single byte for "ì", so it has to leave through
// ScriviAnsi, as DescriviFile does, and not through Scrivi.
std::string SiNo(bool valore) { return valore ? "s\xEC" : "no"; }

// Gathers the whole block in one string and writes it with the last statement, so an exception
// raised while the table is read or described leaves no half-written block in the output.
void DescriviFile(const Path& percorso, TUscita& uscita) {
  const TFileTabellaLetto letto = LeggiFileTabella(percorso);
  TmtMemTable& tabella = *letto.tabella;

  std::string testo = "File: " + TestoPercorso(percorso) + "\n";
  testo += "Versione del formato: " + std::to_string(letto.versione) + "\n";

  testo += "Campi: " + std::to_string(tabella.FieldCount()) + "\n";
  for (int i = 0; i < tabella.FieldCount(); ++i) {
    const TField& campo = *tabella.Fields(i);
    testo += "  " + campo.FieldName() + ": tipo " + NomeTipo(campo.DataType()) + ", dimensione " +
             std::to_string(campo.Size()) + ", etichetta \"" + campo.DisplayLabel() +
             "\", genere " + NomeGenere(campo.FieldKind()) + ", obbligatorio " +
             SiNo(campo.Required()) + ", sola lettura " + SiNo(campo.ReadOnly()) + "\n";
  }

  const TIndexDefs& indici = tabella.IndexDefs();
  testo += "Indici: " + std::to_string(indici.Count()) + "\n";
  for (int i = 0; i < indici.Count(); ++i) {
    const TIndexDef& indice = *indici.Items(i);
    testo += "  " + indice.Name() + ": campi \"" + indice.Fields() + "\", opzioni " +
             NomiOpzioniIndice(indice.Options()) + "\n";
  }

  // Every record the file holds, those marked deleted included, and every stored version:
  // the newest one of each record decides its state, the older ones are counted apart.
  std::array<int, 4> per_stato{};
  int record = 0;
  int versioni_precedenti = 0;
  for (TmtRecord* r : tabella.Common().Records()) {
    // The list can hold null slots; they are passed over and do not count as records.
    if (r == nullptr) continue;
    ++record;
    // The mask keeps the two low bits, so the index stays within the four counters whatever else
    // the field holds: 6 & 3 gives 2.
    ++per_stato[r->VersionStatus & 3];
    // Starting from OlderVersion leaves out the newest version: a record with three stored
    // versions adds 1 to record and 2 to versioni_precedenti.
    for (TmtRecord* v = r->OlderVersion; v != nullptr; v = v->OlderVersion) {
      ++versioni_precedenti;
    }
  }
  testo += "Record: " + std::to_string(record) + "\n";
  std::string stati;
  // Relies on the states from usUnmodified to usDeleted being consecutive and within the four
  // counters; a new state outside that range would need a larger array and mask. States with no
  // record are left out.
  for (int s = usUnmodified; s <= usDeleted; ++s) {
    if (per_stato[static_cast<size_t>(s)] == 0) continue;
    if (!stati.empty()) stati += ", ";
    stati += NomeStato(static_cast<TUpdateStatus>(s)) + " " +
             std::to_string(per_stato[static_cast<size_t>(s)]);
  }
  // A table without records leaves stati empty, shown as "-".
  testo += "Stati dei record: " + (stati.empty() ? std::string("-") : stati) + "\n";
  testo += "Versioni precedenti memorizzate: " + std::to_string(versioni_precedenti) + "\n";
  uscita.ScriviAnsi(testo);
}

}  // namespace

// Parsing only stores the work in azione, for the caller to run later. The option and both lambdas
// outlive this function, hence the shared pointer; azione is captured by reference and must still
// exist when the callback fires.
void RegistraInfo(CLI::App& principale, TAzioneComando& azione) {
  auto opzioni = std::make_shared<std::vector<std::string>>();
  CLI::App* info = principale.add_subcommand(
      "info",
      "Mostra cosa contiene un file di tabella: versione del formato, campi (nome, tipo, "
      "dimensione, etichetta, genere, obbligatorio, sola lettura), indici, numero di record "
      "e stati delle versioni memorizzate. Non modifica nulla.");
  info->add_option("FILE", *opzioni, Utf8("File di tabella da descrivere (uno o pi\xF9)"))
      ->required();
  info->callback([opzioni, &azione] {
    azione = [opzioni] {
      TUscita uscita{Path()};
      bool primo = true;
      for (const std::string& file : *opzioni) {
        // The blank line goes between two blocks, never before the first or after the last.
        if (!primo) uscita.Scrivi("\n");
        primo = false;
        DescriviFile(PercorsoDaArgomento(file), uscita);
      }
      uscita.Chiudi();
      return kEsitoOk;
    };
  });
}

}  // namespace qp::cli
