#include "migration/plan/VerificaConversione.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/plan/ControlloUnicita.h"
#include "migration/tables/DescrizioneErrore.h"
#include "migration/tables/SupportoTabelle.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace qp {

namespace {

constexpr size_t kSegnalazioniTenute = 20;

// How one field of the file as the run leaves it takes its value from the file as it is now.
struct TRegola {
  enum class TModo {
    Esatto,  // carried as it is
    Testo,   // carried through its text form into a field of another type or size
    DaData,  // the fix-up's "Data", set from the date-time of "DataCompilazione"
  };
  TModo modo;
  std::string nome;   // the field's name in the file as the run leaves it
  TField* origine;    // the value in the file as it is now
  TField* risultato;  // the value the run gives the field: `origine` itself when exact, else a
                      // field of the final type in the trial's own table
};

// Tries the values of one file, a record at a time, as the file is read.
class TProvaRecord {
 public:
  TProvaRecord(TFilePiano& file, TmtMemTable& letta, bool con_conversione)
      : esame_(file.esame),
        tabella_(*file.tabella),
        letta_(letta),
        con_conversione_(con_conversione) {}
  // Works out the rules from the file's layout. REQUIRES: the file's fields are defined.
  void Prepara();
  // Tries the values of the record the fields of `letta` stand on (record `numero`, from 1).
  void Record(int64_t numero);
  // Keeps the fingerprint in the examination.
  void Concludi();
  // The compared values of the record Record was last given, in the fingerprint's order.
  const std::vector<const TField*>& Valori() const { return valori_; }

 private:
  void RegoleConvertito();
  void RegoleInvariato();
  TField* CampoDiProva(const TCampoFile& campo);
  void ProvaRecord(int64_t numero);
  void Segnala(bool errore, std::string testo);

  TEsameFile& esame_;
  TmtMemTable& tabella_;
  TmtMemTable& letta_;
  bool con_conversione_;
  TmtMemTable prova_{nullptr};  // holds one record of the converted values, never posted
  std::vector<TRegola> regole_;
  std::vector<const TField*> valori_;
  std::optional<TCalcoloImpronta> impronta_;
};

void TProvaRecord::Prepara() {
  esame_.valori_provati = false;
  esame_.valori_troncati = esame_.valori_non_convertibili = esame_.segnalazioni_omesse = 0;
  esame_.segnalazioni.clear();
  esame_.layout_finale.clear();
  esame_.campi_aggiunti.clear();
  esame_.campi_convertiti.clear();
  if (esame_.da_convertire) {
    RegoleConvertito();
  } else {
    RegoleInvariato();
  }
  if (prova_.FieldCount() > 0) {
    prova_.Open();
    prova_.Append();
  }
  // A value carried as it is has no sum of its own: its record's bytes tell it.
  std::vector<std::string> campi;
  std::vector<bool> sommati;
  for (const TRegola& r : regole_) {
    campi.push_back(r.nome);
    sommati.push_back(r.modo != TRegola::TModo::Esatto);
    valori_.push_back(r.risultato);
  }
  impronta_.emplace(std::move(campi), std::move(sommati), letta_, valori_);
}

void TProvaRecord::Record(int64_t numero) {
  ProvaRecord(numero);
  impronta_->AggiungiRecord(letta_.OverrideRecord());
}

void TProvaRecord::Concludi() {
  if (prova_.Active()) prova_.Cancel();
  esame_.attesa = impronta_->Risultato();
  esame_.valori_provati = true;
}

// The import writes the table's declared layout; a field the file lacks starts with no value.
void TProvaRecord::RegoleConvertito() {
  const std::vector<TCoppiaCampi> coppie = CampiComuni(letta_, tabella_);
  TFieldDefs& definizioni = tabella_.FieldDefs();
  for (int i = 0; i < definizioni.Count(); ++i) {
    const TFieldDef& d = *definizioni.Items(i);
    const TCampoFile campo{d.Name(), d.DataType(), d.Size()};
    esame_.layout_finale.push_back(campo);
    const TField* destinazione = tabella_.FieldByName(d.Name());
    auto coppia = std::find_if(coppie.begin(), coppie.end(),
                               [&](const TCoppiaCampi& c) { return c.a == destinazione; });
    if (coppia == coppie.end()) {
      esame_.campi_aggiunti.push_back(campo.nome);
    } else if (coppia->esatta) {
      regole_.push_back({TRegola::TModo::Esatto, campo.nome, coppia->da, coppia->da});
    } else {
      regole_.push_back({TRegola::TModo::Testo, campo.nome, coppia->da, CampoDiProva(campo)});
      esame_.campi_convertiti.push_back(campo.nome);
    }
  }
}

// The file keeps its layout; the fix-up may set "Data" in the records it writes back.
void TProvaRecord::RegoleInvariato() {
  esame_.layout_finale = esame_.campi;
  TField* compilazione = con_conversione_ ? letta_.FindField("DataCompilazione") : nullptr;
  esame_.data_da_compilazione = false;
  for (const TCampoFile& campo : esame_.campi) {
    TField* valore = letta_.FieldByName(campo.nome);
    if (compilazione != nullptr && SameText(campo.nome, "Data")) {
      regole_.push_back({TRegola::TModo::DaData, campo.nome, compilazione, CampoDiProva(campo)});
      esame_.data_da_compilazione = true;
    } else {
      regole_.push_back({TRegola::TModo::Esatto, campo.nome, valore, valore});
    }
  }
}

TField* TProvaRecord::CampoDiProva(const TCampoFile& campo) {
  return CreateField(&prova_, campo.tipo, campo.nome, campo.dimensione);
}

void TProvaRecord::ProvaRecord(int64_t numero) {
  for (const TRegola& r : regole_) {
    if (r.modo == TRegola::TModo::Esatto) continue;
    // Where a value is, for a report: made only when there is one to make, since millions of
    // values are tried and few are ever reported.
    const auto dove = [&] {
      return "record " + std::to_string(numero) + ", campo " + r.nome + ": ";
    };
    try {
      if (r.modo == TRegola::TModo::DaData) {
        if (r.origine->IsNull()) {
          r.risultato->Clear();
        } else {
          r.risultato->SetAsDateTime(r.origine->AsDateTime());
        }
        continue;
      }
      // What follows is CopiaValore for a converted value, with the text read once for both
      // the length's check and the copy.
      if (r.origine->IsNull()) {
        r.risultato->Clear();
        continue;
      }
      const std::string testo = r.origine->AsString();
      if (r.risultato->DataType() == ftString &&
          testo.size() > static_cast<size_t>(r.risultato->Size())) {
        ++esame_.valori_troncati;
        Segnala(false, "valore troncato a " + std::to_string(r.risultato->Size()) +
                           " caratteri: " + dove() + "\"" + testo + "\"");
      }
      r.risultato->SetAsString(testo);
    } catch (const std::exception& errore) {
      ++esame_.valori_non_convertibili;
      Segnala(true, "valore non convertibile: " + dove() + "\"" + r.origine->AsString() + "\" (" +
                        errore.what() + ")");
      r.risultato->Clear();
    }
  }
}

void TProvaRecord::Segnala(bool errore, std::string testo) {
  if (esame_.segnalazioni.size() < kSegnalazioniTenute) {
    esame_.segnalazioni.push_back({errore, std::move(testo)});
  } else {
    ++esame_.segnalazioni_omesse;
  }
}

std::vector<TCampoFile> LayoutDi(TmtMemTable& tabella) {
  std::vector<TCampoFile> layout;
  TFieldDefs& definizioni = tabella.FieldDefs();
  for (int i = 0; i < definizioni.Count(); ++i) {
    const TFieldDef& d = *definizioni.Items(i);
    layout.push_back({d.Name(), d.DataType(), d.Size()});
  }
  return layout;
}

bool StessoLayout(const std::vector<TCampoFile>& a, const std::vector<TCampoFile>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].nome != b[i].nome || a[i].tipo != b[i].tipo || a[i].dimensione != b[i].dimensione) {
      return false;
    }
  }
  return true;
}

std::string Elenco(const std::vector<std::string>& nomi) {
  std::string testo;
  for (const std::string& n : nomi) testo += (testo.empty() ? "" : ", ") + n;
  return testo;
}

// What differs between the fingerprint `trovata` of a written file and the one `attesa` it
// was expected to have; empty when nothing does.
std::string ConfrontaImpronte(const TImpronta& attesa, const TImpronta& trovata) {
  if (trovata.record != attesa.record) {
    return std::to_string(attesa.record) + " record nel file originale, " +
           std::to_string(trovata.record) + " in quello convertito";
  }
  const std::vector<std::string> diversi = attesa.CampiDiversi(trovata);
  if (!diversi.empty()) {
    return "i valori dei campi " + Elenco(diversi) +
           " non corrispondono a quelli del file originale";
  }
  if (trovata.somma_record != attesa.somma_record) {
    // Fields without a sum of their own may differ as well as values traded between records.
    return attesa.TuttiSommati() ? "i record non corrispondono a quelli del file originale "
                                   "(valori scambiati tra record)"
                                 : "i record non corrispondono a quelli del file originale";
  }
  return {};
}

// Reads a table file through `fs` with the import's format, looking at each record as it is
// read: `campi` once the file's fields exist (before the first record, or at the end of a file
// without any), `record` for every record with its status; a record is kept in the table only
// when `record` says so. Raises the engine's error when the file cannot be read.
template <typename Campi, typename Record>
void LeggiRecordPerRecord(FileSystem& fs, TmtMemTable& tabella, const Path& percorso, Campi campi,
                          Record record) {
  TmtBinaryStreamFormat formato(nullptr);
  bool pronta = false;
  tabella.OnLoadRecord = [&](TDataSet*, bool& accetta) {
    if (!pronta) {
      campi(formato.FileVersion());
      pronta = true;
    }
    accetta = record(tabella.OverrideRecord()->VersionStatus);
  };
  struct Scollega {
    TmtMemTable& tabella;
    ~Scollega() { tabella.OnLoadRecord = nullptr; }
  } scollega{tabella};
  // Read as a stream from its start, which is read as one table image as a file is.
  TFileStream file(fs, percorso, FileMode::OpenRead);
  tabella.LoadFromStreamViaFormat(file, &formato);
  if (!pronta) campi(formato.FileVersion());
}

// ---------------------------------------------------------------------------------------------
// Which records differ, once the fingerprints have said that some do. Only a failed verification
// pays for it: each file is read once more, the written one twice, and the checksum of every
// written record is held meanwhile.

// A record as the diagnosis names it: its number among the records the file shows, and the
// texts of its compared values.
struct TRecordNominato {
  int64_t numero = 0;
  std::vector<std::string> testi;
};

std::vector<std::string> Testi(const std::vector<const TField*>& valori) {
  std::vector<std::string> testi;
  testi.reserve(valori.size());
  for (const TField* campo : valori) {
    testi.push_back(campo->IsNull() ? std::string("(vuoto)") : "\"" + campo->AsString() + "\"");
  }
  return testi;
}

// Walks the records `file`'s original gives, read through `originali`, as the examination
// expected them: `visita(numero, valori)` for each shown record. Redoes the examination on a
// copy, so the plan's own is left as it is.
template <typename Visita>
void PercorriAttesi(const TFilePiano& file, FileSystem& originali, Visita visita) {
  TFilePiano copia = file;
  TmtMemTable letta(nullptr);
  TabellaPropria(letta);
  std::optional<TProvaRecord> prova;
  int64_t numero = 0;
  LeggiRecordPerRecord(
      originali, letta, copia.attuale,
      [&](int32_t versione) {
        EsaminaLayout(copia, letta, versione);
        prova.emplace(copia, letta, file.esame.data_da_compilazione);
        prova->Prepara();
      },
      [&](TUpdateStatus stato) {
        if (stato != usDeleted) {
          prova->Record(++numero);
          visita(numero, prova->Valori());
        }
        return false;
      });
}

// Walks the written file's records: `visita(numero, valori)` with the compared fields.
template <typename Visita>
void PercorriScritti(const TFilePiano& file, Visita visita) {
  TmtMemTable scritta(nullptr);
  TabellaPropria(scritta);
  std::vector<const TField*> valori;
  int64_t numero = 0;
  LeggiRecordPerRecord(
      CurrentFileSystem(), scritta, file.percorso,
      [&](int32_t) {
        for (const std::string& nome : file.esame.attesa.campi) {
          valori.push_back(scritta.FieldByName(nome));
        }
      },
      [&](TUpdateStatus stato) {
        if (stato != usDeleted) visita(++numero, valori);
        return false;
      });
}

// The first record in file order of one side whose compared values match no record of the
// other side (as multisets: `altri` holds the other side's checksums with their counts, and is
// used up).
struct TSenzaPari {
  std::optional<TRecordNominato> primo;
  void Visita(std::unordered_map<uint64_t, int64_t>& altri, uint64_t checksum, int64_t numero,
              const std::vector<const TField*>& valori) {
    const auto it = altri.find(checksum);
    if (it != altri.end() && it->second > 0) {
      --it->second;
    } else if (!primo) {
      primo = TRecordNominato{numero, Testi(valori)};
    }
  }
};

// What the diagnosis found.
struct TDiagnosi {
  // What differs, by fingerprints in which every field has a sum of its own (so the fields
  // carried unchanged are named as well); empty when the files read again show no difference.
  std::string valori;
  // "il record 12 del file originale e il record 40 di quello convertito differiscono nel campo
  // OraArrivo ("12:00:00" invece di (vuoto))"; empty when the records cannot be told apart.
  std::string record;
};

TDiagnosi DiagnosiDifferenza(const TFilePiano& file, FileSystem& originali) {
  const std::vector<std::string>& campi = file.esame.attesa.campi;
  std::unordered_map<uint64_t, int64_t> scritti;
  std::unordered_map<uint64_t, int64_t> attesi;
  TCalcoloImpronta calcolo_scritti(campi);
  PercorriScritti(file, [&](int64_t, const std::vector<const TField*>& valori) {
    ++scritti[calcolo_scritti.Aggiungi(valori)];
  });
  TSenzaPari originale;
  TCalcoloImpronta calcolo_attesi(campi);
  PercorriAttesi(file, originali, [&](int64_t numero, const std::vector<const TField*>& valori) {
    const uint64_t checksum = calcolo_attesi.Aggiungi(valori);
    ++attesi[checksum];
    originale.Visita(scritti, checksum, numero, valori);
  });
  TSenzaPari convertito;
  TCalcoloImpronta calcolo_riletti(campi);
  PercorriScritti(file, [&](int64_t numero, const std::vector<const TField*>& valori) {
    convertito.Visita(attesi, calcolo_riletti.Aggiungi(valori), numero, valori);
  });
  TDiagnosi diagnosi;
  diagnosi.valori = ConfrontaImpronte(calcolo_attesi.Risultato(), calcolo_scritti.Risultato());
  if (!originale.primo || !convertito.primo) return diagnosi;
  std::string diversi;
  for (size_t i = 0; i < campi.size(); ++i) {
    if (originale.primo->testi[i] == convertito.primo->testi[i]) continue;
    if (!diversi.empty()) diversi += ", ";
    diversi += campi[i] + " (" + originale.primo->testi[i] + " invece di " +
               convertito.primo->testi[i] + ")";
  }
  diagnosi.record = "il record " + std::to_string(originale.primo->numero) +
                    " del file originale e il record " + std::to_string(convertito.primo->numero) +
                    " di quello convertito differiscono " +
                    (diversi.empty() ? std::string("nell'ordine dei valori") : "in " + diversi);
  return diagnosi;
}

}  // namespace

std::unique_ptr<TmtMemTable> LeggiFile(TFilePiano& file, TProva prova_valori,
                                       bool con_conversione) {
  auto letta = std::make_unique<TmtMemTable>(nullptr);
  TabellaPropria(*letta);
  std::optional<TProvaRecord> prova;
  std::optional<TControlloUnicita> unicita;
  bool conserva = false;
  int64_t record = 0;
  int64_t cancellati = 0;
  file.esame.chiave_duplicata.clear();
  try {
    LeggiRecordPerRecord(
        CurrentFileSystem(), *letta, file.attuale,
        [&](int32_t versione) {
          EsaminaLayout(file, *letta, versione);
          // Only the import needs the records, and only of a file it rewrites.
          conserva = file.esame.da_convertire;
          if (prova_valori == TProva::Tutti ||
              (prova_valori == TProva::FileScritti && file.Scritto())) {
            prova.emplace(file, *letta, con_conversione);
            prova->Prepara();
          }
          if (prova_valori != TProva::Nessuna) {
            const std::vector<const TIndexDef*> unici = IndiciUniciAlCaricamento(file, *letta);
            if (!unici.empty()) unicita.emplace(*letta, unici, file.tabella->LocaleID());
          }
        },
        [&](TUpdateStatus stato) {
          // The load's indexes hold every stored record, those marked deleted too.
          if (unicita) unicita->Record(record + cancellati + 1);
          // A record marked deleted is not shown, carried over or compared.
          if (stato == usDeleted) {
            ++cancellati;
          } else {
            ++record;
            if (prova) prova->Record(record);
          }
          return conserva;
        });
  } catch (...) {
    file.esame.esaminato = false;
    file.esame.valori_provati = false;
    throw;
  }
  file.esame.record = record;
  file.esame.cancellati = cancellati;
  if (prova) prova->Concludi();
  if (unicita) file.esame.chiave_duplicata = unicita->Risultato();
  return letta;
}

void VerificaFile(TFilePiano& file, FileSystem* originali) {
  TVerificaFile& verifica = file.verifica;
  verifica = TVerificaFile{};
  verifica.eseguita = true;
  if (file.esiste && !file.esame.valori_provati) {
    verifica.differenza = "il file non era stato esaminato prima della conversione";
    return;
  }
  if (!FileExists(file.percorso)) {
    verifica.differenza = "il file non c'\xE8 pi\xF9";
    return;
  }
  TmtMemTable scritta(nullptr);
  TabellaPropria(scritta);
  try {
    // The fields the examination compares, as the written file names them; empty until the
    // file's fields are known, or when one of them is missing.
    std::vector<const TField*> valori;
    std::string campo_mancante;
    std::optional<TCalcoloImpronta> impronta;
    LeggiRecordPerRecord(
        CurrentFileSystem(), scritta, file.percorso,
        [&](int32_t) {
          if (!file.esiste) return;
          for (const std::string& nome : file.esame.attesa.campi) {
            const TField* campo = scritta.FindField(nome);
            if (campo == nullptr) {
              campo_mancante = nome;
              valori.clear();
              break;
            }
            valori.push_back(campo);
          }
          if (campo_mancante.empty()) {
            impronta.emplace(file.esame.attesa.campi, file.esame.attesa.sommati, scritta, valori);
          }
        },
        [&](TUpdateStatus stato) {
          if (stato == usDeleted) {
            ++verifica.cancellati;
          } else {
            ++verifica.record;
            if (impronta) impronta->AggiungiRecord(scritta.OverrideRecord());
          }
          return false;
        });
    if (!file.esiste) {
      // Made by the first save: the table's layout and no record.
      if (verifica.record != 0) {
        verifica.differenza =
            "creato con " + std::to_string(verifica.record) + " record invece di nessuno";
      }
    } else if (!StessoLayout(LayoutDi(scritta), file.esame.layout_finale)) {
      verifica.differenza = "i campi del file non sono quelli attesi";
    } else if (!campo_mancante.empty()) {
      verifica.differenza = "manca il campo " + campo_mancante;
    } else {
      verifica.differenza = ConfrontaImpronte(file.esame.attesa, impronta->Risultato());
      if (!verifica.differenza.empty() && originali != nullptr &&
          impronta->Risultato().record == file.esame.attesa.record) {
        try {
          const TDiagnosi diagnosi = DiagnosiDifferenza(file, *originali);
          // Its phrase names the fields carried unchanged too, which the first could not.
          if (!diagnosi.valori.empty()) verifica.differenza = diagnosi.valori;
          if (!diagnosi.record.empty()) verifica.differenza += ": " + diagnosi.record;
        } catch (const std::exception&) {
          // The difference stands as found; only its details are missing.
        }
      }
    }
  } catch (const std::exception& errore) {
    verifica.differenza = "il file scritto non si legge (" + DescriviErrore(errore) + ")";
  }
  verifica.riuscita = verifica.differenza.empty();
}

}  // namespace qp
