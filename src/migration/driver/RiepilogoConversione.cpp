/*
 * Turns the record of one run into a block of Italian text and appends that block to the summary
 * log. TestoRiepilogo writes the general lines first, then hands each table file worth reporting
 * to RigheFile, which gets its clauses from Modifiche, Confronto and Verdetto. All of them build
 * text with bare LF line ends; ScriviRiepilogo converts the finished block once, on its way to the
 * disk. Nothing here changes the plan or the summary, so the block shows whatever state the phases
 * had reached when it was asked for.
 */
#include "migration/driver/RiepilogoConversione.h"

#include <exception>

#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "migration/driver/CartellaDebug.h"
#include "platform/Stream.h"

namespace qp {

namespace {

// The separator goes in front of a name once some text is there, so "A" and "B" give "A, B" and an
// empty list gives an empty string.
std::string Elenco(const std::vector<std::string>& voci) {
  std::string testo;
  for (const std::string& v : voci) testo += (testo.empty() ? "" : ", ") + v;
  return testo;
}

// A value past the end of the name table gives "?" instead of reading outside it.
std::string NomeTipo(TFieldType tipo) {
  const auto i = static_cast<size_t>(tipo);
  return i < FieldTypeNames.size() ? FieldTypeNames[i] : "?";
}

// What the import changes in the file's layout, one clause per kind of change.
std::string Modifiche(const TEsameFile& esame) {
  // Names are gathered by kind first, so each kind gets a single clause however the differences
  // are interleaved; within a clause they keep the order of `differenze`.
  std::vector<std::string> aggiunti, eliminati, tipi, dimensioni;
  for (const TDifferenzaLayout& d : esame.differenze) {
    switch (d.genere) {
      case TDifferenzaLayout::TGenere::Mancante:
        aggiunti.push_back(d.campo);
        break;
      case TDifferenzaLayout::TGenere::InPiu:
        eliminati.push_back(d.campo);
        break;
      case TDifferenzaLayout::TGenere::TipoDiverso:
        tipi.push_back(d.campo + " (" + NomeTipo(d.tipo_file) + " -> " +
                       NomeTipo(d.tipo_dichiarato) + ")");
        break;
      case TDifferenzaLayout::TGenere::DimensioneDiversa:
        // What the file has comes first, then what is declared: a field going from 20 to 30 reads
        // "Nome (20 -> 30)".
        dimensioni.push_back(d.campo + " (" + std::to_string(d.dimensione_file) + " -> " +
                             std::to_string(d.dimensione_dichiarata) + ")");
        break;
    }
  }
  std::string testo = "convertito nel formato di destinazione";
  if (!aggiunti.empty()) testo += "; campi aggiunti: " + Elenco(aggiunti);
  if (!eliminati.empty()) testo += "; campi eliminati: " + Elenco(eliminati);
  if (!tipi.empty()) testo += "; tipo cambiato: " + Elenco(tipi);
  if (!dimensioni.empty()) testo += "; ridimensionati: " + Elenco(dimensioni);
  // The count of cut values is given even when it is 0.
  return testo + "; valori troncati: " + std::to_string(esame.valori_troncati);
}

// Which fields the verification leaves out or compares by a value the run gave them.
std::string Confronto(const TEsameFile& esame) {
  // Stays empty when no case applies, and RigheFile then leaves the line out.
  std::string testo;
  if (!esame.campi_aggiunti.empty()) {
    testo += "non confrontati, perch\xE9 aggiunti senza valore: " + Elenco(esame.campi_aggiunti);
  }
  if (!esame.campi_convertiti.empty()) {
    testo += std::string(testo.empty() ? "" : "; ") +
             "confrontati con il valore convertito: " + Elenco(esame.campi_convertiti);
  }
  if (esame.data_da_compilazione) {
    testo += std::string(testo.empty() ? "" : "; ") +
             "Data confrontato con il valore di DataCompilazione";
  }
  return testo;
}

// `eseguita` is tested first, so a verification that never ran is not reported as failed.
std::string Verdetto(const TVerificaFile& verifica) {
  if (!verifica.eseguita) return "non eseguita";
  if (!verifica.riuscita) return "NON SUPERATA: " + verifica.differenza;
  return "superata";
}

// Stops early for a file that is absent, not examined or not written, since the lines further down
// would have nothing to tell about it.
void RigheFile(const TPianoConversione& piano, const TFilePiano& file, std::string& testo) {
  const TEsameFile& esame = file.esame;
  testo += "  " + NomeRelativo(piano, file.percorso) + " (" + file.tabella->Name() + ")\n";
  if (!file.esiste) {
    testo +=
        "    assente: il primo salvataggio lo crea vuoto; verifica: " + Verdetto(file.verifica) +
        "\n";
    return;
  }
  if (!esame.esaminato) {
    testo += "    non esaminato\n";
    return;
  }
  testo += "    letti " + std::to_string(esame.record) + " record";
  if (esame.cancellati > 0) {
    testo += " (e " + std::to_string(esame.cancellati) +
             " segnati come cancellati, che non vengono riportati)";
  }
  // The count of records written comes from the verification, so it appears only when that ran.
  if (file.verifica.eseguita)
    testo += "; scritti " + std::to_string(file.verifica.record) + " record";
  testo +=
      "\n    " + (esame.da_convertire ? Modifiche(esame) : std::string("formato invariato")) + "\n";
  if (!file.Scritto()) {
    testo += "    non riscritto dalla conversione\n";
    return;
  }
  if (const std::string confronto = Confronto(esame); !confronto.empty()) {
    testo += "    " + confronto + "\n";
  }
  testo += "    verifica: " + Verdetto(file.verifica) + "\n";
}

// CR LF at every line end, as the error log writes its lines.
std::string ConCrLf(const std::string& testo) {
  // A CR goes before every LF without a look at what precedes it, so text that already has CR LF
  // would end up with CR CR LF. Pass it new text only, never the log read back.
  std::string risultato;
  for (char c : testo) {
    if (c == '\n') risultato += '\r';
    risultato += c;
  }
  return risultato;
}

// The line that tells of a read-only original `nome` the commit replaced, or removed.
std::string RigaSolaLettura(const std::string& nome, bool rimosso) {
  // The space after \xE8 also ends the escape: a digit or a letter from a to f right behind it
  // would be read as part of the number.
  if (rimosso) return "Sola lettura: " + nome + " era di sola lettura ed \xE8 stato rimosso.";
  return "Sola lettura: " + nome +
         " era di sola lettura ed \xE8 stato sostituito dal file convertito, che non lo \xE8 "
         "(Tarvelonica deve poterlo salvare).";
}

}  // namespace

std::string TestoRiepilogo(const TRiepilogoConversione& riepilogo) {
  std::string testo = std::string(80, '=') + "\n";
  testo += "Conversione del " + riepilogo.inizio + ": " + riepilogo.esito + "\n";
  if (riepilogo.piano != nullptr) {
    testo += "Installazione: " + TextFromPath(riepilogo.piano->installazione) + "\n";
  }
  testo += "Archivio di backup: " +
           (riepilogo.archivio_backup.empty() ? std::string("non indicato dalla fase di backup")
                                              : TextFromPath(riepilogo.archivio_backup)) +
           "\n";
  for (const std::string& errore : riepilogo.errori) testo += "Errore: " + errore + "\n";
  for (const std::string& avviso : riepilogo.avvisi) testo += "Nota: " + avviso + "\n";
  for (const auto& r : riepilogo.rinomine_non_eseguite) {
    testo += "Rinomina non eseguita: Tabelle\\" + r.vecchio + " non \xE8 stato rinominato in " +
             r.nuovo + " e conserva il suo nome.\n";
  }
  for (const auto& f : riepilogo.sola_lettura) testo += RigaSolaLettura(f.nome, f.rimosso) + "\n";
  // A run that stopped before its plan was made still gets the lines above; everything below reads
  // the plan.
  if (riepilogo.piano == nullptr) return testo;
  const TPianoConversione& piano = *riepilogo.piano;
  for (const TElementoRegistro& e : piano.elementi) {
    if (e.esclusione.empty()) continue;
    testo += "Registro documenti, documento '" + e.documento + "', elemento " +
             std::to_string(e.numero) + ": " + e.esclusione + ", elemento ignorato.\n";
  }
  testo += "File di tabella:\n";
  for (const TFilePiano& file : piano.file) {
    // A file that neither exists nor is saved by the run gets no entry.
    if (file.esiste || file.salvato) RigheFile(piano, file, testo);
  }
  return testo;
}

bool ScriviRiepilogo(const Path& installazione, const TRiepilogoConversione& riepilogo) {
  const Path file = FileDiDebug(installazione, kFileRiepilogo);
  if (file.empty()) return false;
  Path temporaneo = file;
  temporaneo += ".tmp";
  try {
    std::string contenuto;
    // With no regular file there yet, the log starts with this block alone.
    if (CurrentFileSystem().Kind(file) == FileKind::Regular) {
      TFileStream esistente(file, FileMode::OpenRead);
      // The whole log is read before the temporary file is created, so a read that throws leaves
      // the log untouched.
      contenuto.resize(static_cast<size_t>(esistente.Size()));
      esistente.ReadBuffer(contenuto.data(), static_cast<int64_t>(contenuto.size()));
    }
    contenuto += ConCrLf(TestoRiepilogo(riepilogo));
    {
      // The inner scope closes the stream before the rename, because Windows normally refuses to
      // rename a file that is still open.
      TFileStream nuovo(temporaneo, FileMode::Create);
      nuovo.WriteBuffer(contenuto.data(), static_cast<int64_t>(contenuto.size()));
      nuovo.Flush();
    }
    if (CurrentFileSystem().RenameReplace(temporaneo, file)) return true;
  } catch (const std::exception&) {
    // Falls through: the earlier blocks stay as they were.
  }
  // Reached after a refused rename as well as after an exception, so no half-made copy is left
  // behind.
  CurrentFileSystem().RemoveFile(temporaneo);
  return false;
}

}  // namespace qp
