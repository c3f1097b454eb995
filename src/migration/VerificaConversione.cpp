#include "migration/VerificaConversione.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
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

class TProvaValori {
 public:
  TProvaValori(TFilePiano& file, TmtMemTable& letta, bool con_conversione)
      : esame_(file.esame), tabella_(*file.tabella), letta_(letta),
        con_conversione_(con_conversione) {}
  void Esegui();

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
  std::vector<char> buffer_;
};

void TProvaValori::Esegui() {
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
  std::vector<std::string> campi;
  std::vector<const TField*> valori;
  for (const TRegola& r : regole_) {
    campi.push_back(r.nome);
    valori.push_back(r.risultato);
  }
  TCalcoloImpronta impronta(std::move(campi));
  int64_t numero = 0;
  for (letta_.First(); !letta_.Eof(); letta_.Next()) {
    ProvaRecord(++numero);
    impronta.Aggiungi(valori);
  }
  if (prova_.Active()) prova_.Cancel();
  esame_.attesa = impronta.Risultato();
  esame_.valori_provati = true;
}

// The import writes the table's declared layout; a field the file lacks starts with no value.
void TProvaValori::RegoleConvertito() {
  const std::vector<CoppiaCampi> coppie = CampiComuni(letta_, tabella_);
  TFieldDefs& definizioni = tabella_.FieldDefs();
  for (int i = 0; i < definizioni.Count(); ++i) {
    const TFieldDef& d = *definizioni.Items(i);
    const TCampoFile campo{d.Name(), d.DataType(), d.Size()};
    esame_.layout_finale.push_back(campo);
    const TField* destinazione = tabella_.FieldByName(d.Name());
    auto coppia = std::find_if(coppie.begin(), coppie.end(),
                               [&](const CoppiaCampi& c) { return c.a == destinazione; });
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
void TProvaValori::RegoleInvariato() {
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

TField* TProvaValori::CampoDiProva(const TCampoFile& campo) {
  return CreateField(&prova_, campo.tipo, campo.nome, campo.dimensione);
}

void TProvaValori::ProvaRecord(int64_t numero) {
  for (const TRegola& r : regole_) {
    if (r.modo == TRegola::TModo::Esatto) continue;
    const std::string dove = "record " + std::to_string(numero) + ", campo " + r.nome + ": ";
    try {
      if (r.modo == TRegola::TModo::DaData) {
        if (r.origine->IsNull()) {
          r.risultato->Clear();
        } else {
          r.risultato->SetAsDateTime(r.origine->AsDateTime());
        }
        continue;
      }
      if (!r.origine->IsNull() && r.risultato->DataType() == ftString) {
        const std::string testo = r.origine->AsString();
        if (testo.size() > static_cast<size_t>(r.risultato->Size())) {
          ++esame_.valori_troncati;
          Segnala(false, "valore troncato a " + std::to_string(r.risultato->Size()) +
                             " caratteri: " + dove + "\"" + testo + "\"");
        }
      }
      CopiaValore({r.origine, r.risultato, false}, buffer_);
    } catch (const std::exception& errore) {
      ++esame_.valori_non_convertibili;
      Segnala(true, "valore non convertibile: " + dove + "\"" + r.origine->AsString() + "\" (" +
                        errore.what() + ")");
      r.risultato->Clear();
    }
  }
}

void TProvaValori::Segnala(bool errore, std::string testo) {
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

// What differs between the records of `scritta` and what the examination expected; empty when
// nothing does.
std::string ConfrontaRecord(const TEsameFile& esame, TmtMemTable& scritta) {
  std::vector<const TField*> valori;
  for (const std::string& nome : esame.attesa.campi) {
    const TField* campo = scritta.FindField(nome);
    if (campo == nullptr) return "manca il campo " + nome;
    valori.push_back(campo);
  }
  TCalcoloImpronta impronta(esame.attesa.campi);
  for (scritta.First(); !scritta.Eof(); scritta.Next()) impronta.Aggiungi(valori);
  const TImpronta& trovata = impronta.Risultato();
  if (trovata.record != esame.attesa.record) {
    return std::to_string(esame.attesa.record) + " record nel file originale, " +
           std::to_string(trovata.record) + " in quello convertito";
  }
  const std::vector<std::string> diversi = esame.attesa.CampiDiversi(trovata);
  if (!diversi.empty()) {
    return "i valori dei campi " + Elenco(diversi) + " non corrispondono a quelli del file originale";
  }
  if (trovata.somma_record != esame.attesa.somma_record) {
    return "i record non corrispondono a quelli del file originale (valori scambiati tra record)";
  }
  return {};
}

}  // namespace

void ProvaValori(TFilePiano& file, TmtMemTable& letta, bool con_conversione) {
  TEsameFile& esame = file.esame;
  esame.valori_provati = false;
  esame.valori_troncati = esame.valori_non_convertibili = esame.segnalazioni_omesse = 0;
  esame.segnalazioni.clear();
  TProvaValori(file, letta, con_conversione).Esegui();
}

void VerificaFile(TFilePiano& file) {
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
  TmtBinaryStreamFormat formato(nullptr);
  try {
    scritta.LoadFromFileViaFormat(file.percorso, &formato);
    verifica.record = scritta.RecordCount();
    verifica.cancellati = scritta.Common().MarkedDeletedCount();
    if (!file.esiste) {
      // Made by the first save: the table's layout and no record.
      if (verifica.record != 0) {
        verifica.differenza = "creato con " + std::to_string(verifica.record) + " record invece di nessuno";
      }
    } else if (!StessoLayout(LayoutDi(scritta), file.esame.layout_finale)) {
      verifica.differenza = "i campi del file non sono quelli attesi";
    } else {
      verifica.differenza = ConfrontaRecord(file.esame, scritta);
    }
  } catch (const std::exception& errore) {
    verifica.differenza = std::string("il file scritto non si legge (") + errore.what() + ")";
  }
  verifica.riuscita = verifica.differenza.empty();
}

}  // namespace qp
