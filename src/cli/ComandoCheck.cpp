// quenipor-cli check INSTALLATION [--backup DIR]: a dry run of the migration. It reads what a
// run would read and tells what the run would do and where it would fail, changing nothing:
// files are only read, and the records a run would carry over are tried on the data modules'
// own tables in memory, which are never saved.
//
// It follows the phases' own lists: the start-up checks, the document register, the renames
// in "Tabelle", the files each table is imported from (the fixed ones, the wildcard ones and
// the register's), the save set (a missing file is created empty), and the patch of
// "AllegatiObbligatori.dat". Those lists live inside the driver's phases, so they are repeated
// here; keep them in step.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/CliComuni.h"
#include "cli/Comandi.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/Conversione.h"
#include "migration/RegistrazioneDocumenti.h"
#include "migration/SupportoTabelle.h"
#include "platform/Application.h"
#include "platform/Component.h"
#include "platform/ErrorDisplay.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"
#include "migration/TabelleMigrazione.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "shell/Startup.h"

namespace qp::cli {

namespace {


constexpr size_t kValoriMostrati = 20;

// Boxes the registry reader shows, kept for the report instead of printed.
class DisplayRegistrato : public ErrorDisplay {
 public:
  void ShowMessageBox(const std::string& text, const std::string& caption, TMsgIcon) override {
    messaggi.push_back(caption + ": " + text);
  }
  std::vector<std::string> messaggi;
};

std::string Minuscolo(std::string testo) {
  for (char& c : testo) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return testo;
}

std::string DescriviCampo(const TField& campo) {
  std::string testo = campo.FieldName() + " (" + NomeTipo(campo.DataType());
  if (campo.Size() != 0) testo += " " + std::to_string(campo.Size());
  return testo + ")";
}


class Verifica {
 public:
  Verifica(const Path& installazione, Uscita& uscita)
      : installazione_(installazione), tabelle_(CartellaTabelle(installazione)), uscita_(uscita) {}

  // The whole report; returns the reasons a real run would fail (empty when it would go
  // through).
  std::vector<std::string> Esegui(const std::string& backup);

 private:
  void Riga(const std::string& testo) { uscita_.ScriviAnsi(testo + "\n"); }
  void Blocca(const std::string& motivo, const std::string& rientro = "  ") {
    Riga(rientro + "ERRORE: " + motivo);
    bloccanti_.push_back(motivo);
  }
  std::string Relativo(const Path& percorso) const {
    return TestoPercorso(percorso.lexically_relative(installazione_).generic_string());
  }

  void ControllaRegistro();
  void ControllaRinomine();
  // The files a pattern would import: the listing the phase makes, after the renames.
  std::vector<Path> FileDaImportare(const Path& schema) const;
  void ControllaImportazione(TmtMemTable& tabella, const Path& schema, bool da_salvare);
  // True when the file would be rewritten into the table's layout.
  bool ControllaFile(TmtMemTable& tabella, const Path& file, const Path& nome_dopo);
  void ProvaCopia(TmtMemTable& origine, TmtMemTable& destinazione, const Path& nome);
  void ControllaConversione(TDcDocumentiGas& documenti);

  Path installazione_;
  Path tabelle_;
  Uscita& uscita_;
  std::vector<std::string> bloccanti_;
  DisplayRegistrato display_;
  std::unique_ptr<TApplication> app_;
  TDocumenti registro_;
  // After the renames: new name (lower case) -> the file that will carry it; old names gone.
  std::map<std::string, Path> rinominati_;
  std::set<std::string> spariti_;
  std::set<std::string> riscritti_;  // files the import rewrites (lower case, relative)
};

std::vector<std::string> Verifica::Esegui(const std::string& backup) {
  Riga("Installazione: " + TestoPercorso(installazione_));
  Riga("Controlli di avvio:");
  if (!FileExists(installazione_ / kFileTarvelonica)) {
    Blocca("la cartella non \xE8 un'installazione di Tarvelonica (manca " +
           std::string(kFileTarvelonica) + "): il programma si rifiuterebbe di partire.");
    return bloccanti_;
  }
  Riga("  " + std::string(kFileTarvelonica) + " presente.");
  if (MarcatorePresente(installazione_)) {
    Blocca(std::string("conversione gi\xE0 effettuata (") + kFileVersione +
           " presente): il programma si rifiuterebbe di partire.");
  } else {
    Riga(std::string("  ") + kFileVersione + " assente.");
  }
  if (!backup.empty()) {
    if (DirectoryExists(PathFromText(backup))) {
      Riga("  Cartella di backup '" + backup + "' presente.");
    } else {
      Blocca("la directory di backup '" + backup + "' non esiste.");
    }
  }

  app_ = std::make_unique<TApplication>(display_);
  app_->SetTitle(kTitoloApplicazione);
  auto* archivi = new TDcArchivi(app_.get());
  auto* documenti = new TDcDocumentiGas(app_.get());

  ControllaRegistro();
  ControllaRinomine();

  Riga("Importazione (file confrontati con il formato di destinazione):");
  for (const RigaImportazione& riga : RigheImportazione(*archivi, *documenti, installazione_)) {
    ControllaImportazione(*riga.tabella, riga.schema, riga.salvata);
  }
  for (const std::string& id : registro_.ElencoDocumenti()) {
    for (const TDocReg& elemento : registro_.ElementiDocumento(id)) {
      auto* tabella = dynamic_cast<TmtMemTable*>(elemento.Tabella);
      if (tabella == nullptr || elemento.FileTabella.empty()) continue;
      ControllaImportazione(*tabella, tabelle_ / PathFromText(elemento.FileTabella), true);
    }
  }
  ControllaConversione(*documenti);
  return bloccanti_;
}

void Verifica::ControllaRegistro() {
  const Path percorso = installazione_ / "Presets" / "DocRegister.ini";
  Riga("Registro documenti (" + Relativo(percorso) + "):");
  if (!FileExists(percorso)) {
    Riga("  assente: si convertono solo le tabelle fisse.");
    return;
  }
  try {
    registro_.CaricaRegistro(*app_, installazione_);
  } catch (const std::exception& errore) {
    // The dialog shows this and opens anyway; the run goes on without the later documents.
    Riga(std::string("  attenzione: il registro si interrompe (") + errore.what() +
         "); i documenti successivi non sarebbero convertiti.");
  }

  // The names the register gives, to say which entries stay unresolved: the reader keeps
  // only the components it found. Sections and elements in the reader's own order.
  const TIniFile ini(percorso);
  std::vector<std::pair<std::string, std::string>> nomi;  // module, table
  for (const std::string& sezione : ini.ReadSections()) {
    int32_t numero = 0;
    if (!TryStrToInt(ini.ReadString(sezione, "NumeroElementi", "0"), numero) || numero <= 0) {
      continue;
    }
    std::map<int32_t, std::string> per_numero;
    for (const std::string& chiave : ini.ReadSection(sezione)) {
      if (chiave.size() <= 7 || !SameText(chiave.substr(0, 7), "Tabella")) continue;
      int32_t n = 0;
      const std::string cifre = chiave.substr(7);
      if (cifre.front() == '0' || !TryStrToInt(cifre, n) || n < 1 || n > numero) continue;
      if (!std::all_of(cifre.begin(), cifre.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      per_numero[n] = chiave;
    }
    for (const auto& [n, chiave] : per_numero) {
      const std::string tabella = ini.ReadString(sezione, chiave, "");
      if (tabella.empty() || tabella == "0") continue;
      nomi.emplace_back(ini.ReadString(sezione, "Modulo" + std::to_string(n), ""), tabella);
    }
  }

  size_t indice = 0;
  int elementi = 0;
  for (const std::string& id : registro_.ElencoDocumenti()) {
    int numero_elemento = 0;
    for (const TDocReg& elemento : registro_.ElementiDocumento(id)) {
      ++elementi;
      ++numero_elemento;
      const auto nome = indice < nomi.size() ? nomi[indice] : std::make_pair(std::string("?"), std::string("?"));
      ++indice;
      const std::string chi = "  Documento '" + id + "', elemento " + std::to_string(numero_elemento);
      if (const std::string motivo = MotivoFileTabellaRifiutato(elemento.FileTabella);
          !motivo.empty()) {
        Riga(chi + ": file '" + elemento.FileTabella + "' rifiutato (" + motivo +
             "), elemento ignorato.");
      } else if (elemento.Tabella == nullptr) {
        Riga(chi + ": tabella '" + nome.first + "." + nome.second +
             "' non risolta, elemento ignorato.");
      } else if (elemento.FileTabella.empty()) {
        Riga(chi + ": nessun file indicato, elemento ignorato.");
      }
    }
  }
  Riga("  " + std::to_string(registro_.ElencoDocumenti().size()) + " documenti, " +
       std::to_string(elementi) + " elementi.");
  for (const auto& legame : registro_.FilePerTabella()) {
    if (legame.File.size() < 2) continue;
    std::string file;
    for (const std::string& f : legame.File) file += (file.empty() ? "" : ", ") + f;
    Riga("  attenzione: la tabella '" + legame.Tabella->Name() + "' \xE8 legata a pi\xF9 file (" +
         file + "): ognuno terr\xE0 solo i propri record.");
  }
  for (const auto& legame : registro_.TabellePerFile()) {
    if (legame.Tabelle.size() < 2) continue;
    std::string tabelle;
    for (const TComponent* t : legame.Tabelle) tabelle += (tabelle.empty() ? "" : ", ") + t->Name();
    Riga("  attenzione: il file '" + legame.File + "' \xE8 legato a pi\xF9 tabelle (" + tabelle +
         ").");
  }
}

void Verifica::ControllaRinomine() {
  Riga("Rinomine in " + Relativo(tabelle_) + ":");
  for (const auto& [vecchio, nuovo] : kRinomine) {
    const Path da = tabelle_ / vecchio;
    const Path a = tabelle_ / nuovo;
    const std::string coppia = std::string("  ") + vecchio + " -> " + nuovo + ": ";
    if (!FileExists(da) && !DirectoryExists(da)) {
      Riga(coppia + "nessun file da rinominare.");
    } else if (FileExists(a) || DirectoryExists(a)) {
      Riga(coppia + "saltata, " + nuovo + " esiste gi\xE0 (restano entrambi).");
    } else {
      Riga(coppia + "verr\xE0 rinominato.");
      rinominati_[Minuscolo(nuovo)] = CurrentFileSystem().Resolve(da);
      spariti_.insert(Minuscolo(vecchio));
    }
  }
}

std::vector<Path> Verifica::FileDaImportare(const Path& schema) const {
  std::vector<Path> file;
  const bool in_tabelle = schema.parent_path() == tabelle_;
  const std::string nome = Minuscolo(TextFromPath(schema.filename()));
  if (in_tabelle) {
    if (const auto it = rinominati_.find(nome); it != rinominati_.end()) return {it->second};
  }
  for (const Path& trovato : ElencaFile(schema)) {
    if (in_tabelle && spariti_.count(Minuscolo(TextFromPath(trovato.filename()))) != 0) continue;
    file.push_back(trovato);
  }
  return file;
}

void Verifica::ControllaImportazione(TmtMemTable& tabella, const Path& schema, bool da_salvare) {
  const std::vector<Path> file = FileDaImportare(schema);
  if (file.empty()) {
    if (da_salvare) {
      Riga("  " + Relativo(schema) + " (" + tabella.Name() +
           "): assente, sar\xE0 creato vuoto nel formato di destinazione.");
    } else {
      Riga("  " + Relativo(schema) + " (" + tabella.Name() + "): nessun file.");
    }
    return;
  }
  for (const Path& f : file) {
    // A renamed file is imported under its new name.
    const Path nome_dopo = schema.filename().string().find_first_of("*?") == std::string::npos
                               ? schema
                               : f;
    if (ControllaFile(tabella, f, nome_dopo)) {
      riscritti_.insert(Minuscolo(Relativo(nome_dopo)));
    }
  }
}

bool Verifica::ControllaFile(TmtMemTable& tabella, const Path& file, const Path& nome_dopo) {
  std::string intestazione = "  " + Relativo(nome_dopo);
  if (nome_dopo.filename() != file.filename()) intestazione += " (ora " + Relativo(file) + ")";
  intestazione += " (" + tabella.Name() + "): ";
  FileTabellaLetto letto;
  try {
    letto = LeggiFileTabella(file);
  } catch (const ECliErrore& errore) {
    Riga(intestazione + "illeggibile.");
    Blocca(errore.Message(), "    ");
    return false;
  }
  TmtMemTable& origine = *letto.tabella;

  std::vector<std::string> differenze;
  bool diverso = false;
  TFieldDefs& definizioni = tabella.FieldDefs();
  for (int i = 0; i < definizioni.Count(); ++i) {
    const std::string& nome = definizioni.Items(i)->Name();
    const TField& voluto = *tabella.FieldByName(nome);
    if (!CampoDefinito(origine, nome)) {
      differenze.push_back("campo mancante (sar\xE0 vuoto): " + DescriviCampo(voluto));
      diverso = true;
      continue;
    }
    const TField& trovato = *origine.FieldByName(nome);
    if (voluto.DataType() != trovato.DataType()) {
      differenze.push_back("campo con tipo diverso: " + nome + " " + NomeTipo(trovato.DataType()) +
                           " -> " + NomeTipo(voluto.DataType()));
      diverso = true;
    } else if (static_cast<int16_t>(voluto.Size()) != static_cast<int16_t>(trovato.Size())) {
      differenze.push_back("campo ridimensionato: " + nome + " " + std::to_string(trovato.Size()) +
                           " -> " + std::to_string(voluto.Size()));
      diverso = true;
    }
  }
  std::vector<std::string> in_piu;
  for (int i = 0; i < origine.FieldCount(); ++i) {
    const TField& campo = *origine.Fields(i);
    if (!CampoDefinito(tabella, campo.FieldName())) in_piu.push_back(DescriviCampo(campo));
  }
  for (const std::string& c : in_piu) {
    differenze.push_back(diverso ? "campo in pi\xF9 (sar\xE0 eliminato): " + c
                                 : "campo in pi\xF9 (resta nel file): " + c);
  }

  const std::string versione = "versione " + std::to_string(letto.versione) + ", " +
                               std::to_string(origine.RecordCount()) + " record";
  Riga(intestazione + (diverso ? "da convertire" : "gi\xE0 nel formato di destinazione") + " (" +
       versione + ").");
  for (const std::string& d : differenze) Riga("    " + d);
  if (diverso) ProvaCopia(origine, tabella, nome_dopo);
  return diverso;
}

// Carries the records over into the module's table in memory as the import would, value by
// value, and tells every value that would be cut or could not be converted.
void Verifica::ProvaCopia(TmtMemTable& origine, TmtMemTable& destinazione, const Path& nome) {
  const std::vector<CoppiaCampi> coppie = CampiComuni(origine, destinazione);

  destinazione.EmptyTable();
  size_t troncati = 0;
  size_t errori = 0;
  size_t mostrati = 0;
  auto segnala = [&](const std::string& testo, bool errore) {
    if (mostrati++ < kValoriMostrati) {
      if (errore) {
        Riga("    ERRORE: " + testo);
      } else {
        Riga("    " + testo);
      }
    }
  };
  std::vector<char> valore;
  int numero = 0;
  for (origine.First(); !origine.Eof(); origine.Next()) {
    ++numero;
    const std::string record = "record " + std::to_string(numero) + ", campo ";
    destinazione.Append();
    for (const CoppiaCampi& c : coppie) {
      if (!c.esatta && !c.da->IsNull()) {
        const std::string testo = c.da->AsString();
        if (c.a->DataType() == ftString && testo.size() > static_cast<size_t>(c.a->Size())) {
          ++troncati;
          segnala("valore troncato a " + std::to_string(c.a->Size()) + " caratteri: " + record +
                      c.a->FieldName() + ": \"" + testo + "\"",
                  false);
        }
      }
      try {
        CopiaValore(c, valore);
      } catch (const std::exception& e) {
        ++errori;
        segnala("valore non convertibile: " + record + c.a->FieldName() + ": \"" +
                    c.da->AsString() + "\" (" + e.what() + ")",
                true);
      }
    }
    try {
      destinazione.Post();
    } catch (const std::exception& e) {
      ++errori;
      segnala("record " + std::to_string(numero) + " non registrabile (" + e.what() + ")", true);
      destinazione.Cancel();
    }
  }
  destinazione.EmptyTable();
  if (mostrati > kValoriMostrati) {
    Riga("    ... e altri " + std::to_string(mostrati - kValoriMostrati) + " valori segnalati.");
  }
  if (troncati > 0) {
    Riga("    " + std::to_string(troncati) + " valori sarebbero troncati.");
  }
  if (errori > 0) {
    bloccanti_.push_back(Relativo(nome) + ": " + std::to_string(errori) +
                         " valori non convertibili; l'importazione si fermerebbe.");
  }
}

// The fix-up phase walks "AllegatiObbligatori.dat" as the load phase leaves it: in the file's
// own layout, unless the import rewrites it for a register entry.
void Verifica::ControllaConversione(TDcDocumentiGas& documenti) {
  const Path file = tabelle_ / "AllegatiObbligatori.dat";
  Riga("Conversione di " + Relativo(file) + " (" + documenti.TabellaAllegatiObbligatori->Name() +
       "):");
  if (!FileExists(file)) {
    Riga("  assente: nulla da convertire.");
    return;
  }
  if (riscritti_.count(Minuscolo(Relativo(file))) != 0) {
    Riga("  riscritto dall'importazione nel formato di destinazione: nulla da convertire.");
    return;
  }
  FileTabellaLetto letto;
  try {
    letto = LeggiFileTabella(file);
  } catch (const ECliErrore& errore) {
    Blocca(errore.Message() + " (il caricamento si fermerebbe).");
    return;
  }
  TmtMemTable& tabella = *letto.tabella;
  const bool compilazione = CampoDefinito(tabella, "DataCompilazione");
  const bool data = CampoDefinito(tabella, "Data");
  if (!compilazione) {
    Riga("  nessun campo DataCompilazione: nulla da convertire.");
  } else if (tabella.RecordCount() == 0) {
    Riga("  nessun record: nulla da convertire.");
  } else if (!data) {
    Blocca(Relativo(file) + " ha il campo DataCompilazione ma non il campo Data: la fase di "
           "conversione si fermerebbe.");
  } else {
    Riga("  DataCompilazione sar\xE0 copiata in Data in " + std::to_string(tabella.RecordCount()) +
         " record.");
  }
}

struct OpzioniCheck {
  std::string installazione;
  std::string backup;
};

int EseguiCheck(const OpzioniCheck& opzioni) {
  const Path installazione =
      std::filesystem::absolute(PercorsoDaArgomento(opzioni.installazione)).lexically_normal();
  const Path cartella = installazione.has_filename() ? installazione : installazione.parent_path();
  Uscita uscita{Path()};
  Verifica verifica(cartella, uscita);
  const std::vector<std::string> bloccanti = verifica.Esegui(
      opzioni.backup.empty() ? std::string() : TestoPercorso(PercorsoDaArgomento(opzioni.backup)));
  if (bloccanti.empty()) {
    uscita.ScriviAnsi("Esito: la conversione andrebbe a buon fine.\n");
    uscita.Chiudi();
    return kEsitoOk;
  }
  uscita.ScriviAnsi("Esito: la conversione non andrebbe a buon fine (" +
                    std::to_string(bloccanti.size()) + (bloccanti.size() == 1 ? " problema" : " problemi") +
                    ").\n");
  uscita.Chiudi();
  throw ECliErrore("la conversione non andrebbe a buon fine: " + bloccanti.front());
}

}  // namespace

void RegistraCheck(CLI::App& principale, Azione& azione) {
  auto opzioni = std::make_shared<OpzioniCheck>();
  CLI::App* comando = principale.add_subcommand(
      "check",
      Utf8("Prova a vuoto della conversione, senza modificare nulla: controlli di avvio, "
           "elementi del registro documenti non risolti o rifiutati, rinomine che avverrebbero "
           "o sarebbero saltate, ogni file di tabella il cui formato differisce da quello di "
           "destinazione (campi mancanti, in pi\xF9, ridimensionati, con tipo diverso), valori "
           "che sarebbero troncati o non convertibili. Esce con 1 quando una conversione vera "
           "fallirebbe o sarebbe rifiutata."));
  comando->add_option("INSTALLAZIONE", opzioni->installazione,
                      Utf8("Cartella di installazione di Tarvelonica"))
      ->required();
  comando->add_option("-b,--backup", opzioni->backup,
                      Utf8("Cartella del backup da controllare (facoltativa)"));
  comando->callback([opzioni, &azione] { azione = [opzioni] { return EseguiCheck(*opzioni); }; });
}

}  // namespace qp::cli
