#include "migration/tables/SupportoTabelle.h"

#include <memory>
#include <optional>
#include <vector>

#include "backup/Installazione.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/BulkAppend.h"
#include "engine/FastPaths.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "platform/Component.h"
#include "schema/ModuleDeclaration.h"

namespace qp {

bool CampoDefinito(const TDataSet& dataset, std::string_view nome) {
  return const_cast<TDataSet&>(dataset).FieldDefs().IndexOf(nome) >= 0;
}

Path CartellaTabelle(const Path& cartella_installazione) {
  return cartella_installazione / kCartellaTabelle;
}

std::vector<Path> ElencaFile(const Path& percorso) {
  const Path cartella = percorso.parent_path();
  const std::string schema = percorso.filename().string();
  std::vector<Path> trovati;
  if (schema.empty()) return trovati;
  for (const DirEntry& voce : CurrentFileSystem().ListDirectory(cartella)) {
    if (MatchesMask(voce.name, schema)) trovati.push_back(cartella / PathFromUtf8(voce.name));
  }
  return trovati;
}

namespace {

// The field's size as the file stores it: 16 bits.
int16_t Dimensione(const TField& campo) { return static_cast<int16_t>(campo.Size()); }

// Same type and room for the whole value: the native bytes carry it unchanged, where the text
// form would lose float digits past the fifteenth and the milliseconds of times.
bool CopiaEsatta(const TField& da, const TField& a) {
  if (da.DataType() != a.DataType()) return false;
  switch (da.DataType()) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
      return da.Size() == a.Size();
    default:
      return !IsBlobType(da.DataType());
  }
}

}  // namespace

std::vector<TDifferenzaLayout> DifferenzeLayout(TmtMemTable& destinazione, TmtMemTable& file) {
  using TGenere = TDifferenzaLayout::TGenere;
  std::vector<TDifferenzaLayout> differenze;
  TFieldDefs& definizioni = destinazione.FieldDefs();
  for (int i = 0; i < definizioni.Count(); ++i) {
    const std::string& nome = definizioni.Items(i)->Name();
    const TField& voluto = *destinazione.FieldByName(nome);
    TDifferenzaLayout d{TGenere::Mancante, nome};
    d.tipo_dichiarato = voluto.DataType();
    d.dimensione_dichiarata = voluto.Size();
    if (CampoDefinito(file, nome)) {
      const TField& trovato = *file.FieldByName(nome);
      d.tipo_file = trovato.DataType();
      d.dimensione_file = trovato.Size();
      if (voluto.DataType() != trovato.DataType()) {
        d.genere = TGenere::TipoDiverso;
      } else if (Dimensione(voluto) != Dimensione(trovato)) {
        d.genere = TGenere::DimensioneDiversa;
      } else {
        continue;
      }
    }
    differenze.push_back(std::move(d));
  }
  for (int i = 0; i < file.FieldCount(); ++i) {
    const TField& campo = *file.Fields(i);
    if (CampoDefinito(destinazione, campo.FieldName())) continue;
    TDifferenzaLayout d{TGenere::InPiu, campo.FieldName()};
    d.tipo_file = campo.DataType();
    d.dimensione_file = campo.Size();
    differenze.push_back(std::move(d));
  }
  return differenze;
}

bool LayoutDiverso(const std::vector<TDifferenzaLayout>& differenze) {
  for (const TDifferenzaLayout& d : differenze) {
    if (d.genere != TDifferenzaLayout::TGenere::InPiu) return true;
  }
  return false;
}

std::vector<TCoppiaCampi> CampiComuni(TDataSet& origine, TmtMemTable& destinazione) {
  std::vector<TCoppiaCampi> coppie;
  TFieldDefs& definizioni = destinazione.FieldDefs();
  for (int i = 0; i < definizioni.Count(); ++i) {
    const std::string& nome = definizioni.Items(i)->Name();
    if (!CampoDefinito(origine, nome)) continue;
    TField* da = origine.FieldByName(nome);
    TField* a = destinazione.FieldByName(nome);
    coppie.push_back({da, a, CopiaEsatta(*da, *a)});
  }
  return coppie;
}

void CopiaValore(const TCoppiaCampi& c, std::vector<char>& buffer) {
  if (c.esatta) {
    buffer.resize(static_cast<size_t>(NativeFieldSize(c.da->DataType(), c.da->Size())) + 1);
    if (c.da->GetData(buffer.data())) {
      c.a->SetData(buffer.data());
    } else {
      c.a->Clear();
    }
  } else if (c.da->IsNull()) {
    // A null stays null: its text would be an empty but present text in a text field.
    c.a->Clear();
  } else {
    c.a->SetAsString(c.da->AsString());
  }
}

namespace {

// While records are copied nobody looks at the tables: linked views are told once at the end
// instead of at every record, and a detail table does not filter on its master while it is
// filled. Either would make each post rescan the table, so a copy would cost the square of
// its size. New detail records still take the master's link values.
class CopiaInCorso {
 public:
  CopiaInCorso(TDataSet& origine, TmtMemTable& destinazione)
      : origine_(origine),
        destinazione_(destinazione),
        master_detail_(destinazione.MasterDetailActive()) {
    origine_.DisableControls();
    destinazione_.DisableControls();
    destinazione_.SetMasterDetailActive(false);
  }
  ~CopiaInCorso() {
    destinazione_.SetMasterDetailActive(master_detail_);
    destinazione_.EnableControls();
    origine_.EnableControls();
  }
  CopiaInCorso(const CopiaInCorso&) = delete;
  CopiaInCorso& operator=(const CopiaInCorso&) = delete;

 private:
  TDataSet& origine_;
  TmtMemTable& destinazione_;
  bool master_detail_;
};

// Whether the records a walk of `origine` visits are exactly its current index's, as stored:
// nothing filters them, no value is calculated in the cursor, and `destinazione` shares
// nothing with it.
bool RecordLeggibiliInPosto(TmtCustomMemTable& origine, TmtMemTable& destinazione) {
  return origine.State() == dsBrowse && !origine.IsFiltered() &&
         ObserversOf(origine).NoneOf({TmtObserver::kCalculatedFields}) &&
         &origine.Common() != &destinazione.Common() && origine.OverrideRecord() == nullptr;
}

void CopiaRecord(TDataSet& origine, TmtMemTable& destinazione) {
  destinazione.EmptyTable();
  destinazione.First();
  origine.First();

  // Values that keep their type and size, texts of any size and integers of another width go
  // across store to store in one call per record (the bulk of a copy), each exactly as its own
  // route would carry it (an integer's text is that integer again); the rest through their
  // text form, field by field.
  auto* tabella_origine = dynamic_cast<TmtCustomMemTable*>(&origine);
  std::vector<TmtValueCopy> dirette;
  std::vector<TCoppiaCampi> altre;
  for (const TCoppiaCampi& c : CampiComuni(origine, destinazione)) {
    const bool testi = c.da->DataType() == ftString && c.a->DataType() == ftString;
    const bool interi = c.da->DataType() != c.a->DataType() && TmtValueCopier::Accepts(*c.da, *c.a);
    if ((c.esatta || testi || interi) && tabella_origine != nullptr) {
      dirette.push_back({c.da, c.a});
    } else {
      altre.push_back(c);
    }
  }
  std::optional<TmtValueCopier> copia_diretta;
  if (!dirette.empty()) copia_diretta.emplace(*tabella_origine, destinazione, dirette);
  std::vector<char> valore;
  const auto riempi = [&] {
    if (copia_diretta) copia_diretta->Copy();
    for (const TCoppiaCampi& c : altre) CopiaValore(c, valore);
  };
  // Posted one by one, records would each be inserted into every sorted index, which makes the
  // copy quadratic in the table's size; the indexes take them all at once at the end instead.
  TmtBulkAppend in_blocco(destinazione);
  // A table with no event to run and nothing watching it takes the records straight into its
  // store, without the cursor's work for each of them.
  std::optional<TmtStoreAppend> nel_deposito;
  if (TmtStoreAppend::Possible(destinazione)) nel_deposito.emplace(destinazione);
  const auto copia_record = [&] {
    if (nel_deposito) {
      nel_deposito->Append(riempi);
      return;
    }
    destinazione.Append();
    riempi();
    destinazione.Post();
  };
  if (tabella_origine != nullptr && RecordLeggibiliInPosto(*tabella_origine, destinazione)) {
    // Read where they are stored, in the order a walk would visit them: a walk would first
    // copy each record into the cursor.
    struct Ripristina {
      TmtCustomMemTable& tabella;
      ~Ripristina() { tabella.SetOverrideRecord(nullptr); }
    } ripristina{*tabella_origine};
    for (TmtRecord* record : tabella_origine->CurrentRecords()) {
      if (record == nullptr) continue;
      tabella_origine->SetOverrideRecord(record);
      copia_record();
    }
  } else {
    for (; !origine.Eof(); origine.Next()) copia_record();
  }
  if (nel_deposito) nel_deposito->Finish();
  in_blocco.Finish();
}

}  // namespace

bool CopiaPerNome(TDataSet& origine, TmtMemTable& destinazione) {
  {
    CopiaInCorso copia(origine, destinazione);
    CopiaRecord(origine, destinazione);
  }
  // Back on the first record the view shows, with the master link in force again.
  destinazione.First();
  return true;
}

void TabellaPropria(TmtMemTable& tabella) {
  tabella.SetPerformance(kTablePerformance);
  tabella.SetStandalone(true);
}

bool ImportaFileTabella(TmtMemTable& destinazione, const Path& percorso) {
  TmtMemTable file(nullptr);
  TabellaPropria(file);
  TmtBinaryStreamFormat formato(nullptr);
  file.LoadFromFileViaFormat(percorso, &formato);
  if (!LayoutDiverso(DifferenzeLayout(destinazione, file))) return false;
  CopiaPerNome(file, destinazione);
  destinazione.SaveToFileViaFormat(percorso, &formato);
  return true;
}

std::vector<Path> ImportaFileTabelle(const Path& percorso, TmtMemTable& destinazione) {
  std::vector<Path> riscritti;
  for (const Path& file : ElencaFile(percorso)) {
    if (ImportaFileTabella(destinazione, file)) riscritti.push_back(file);
  }
  return riscritti;
}

bool CaricaSeEsiste(TmtMemTable& tabella, const Path& cartella_installazione,
                    const std::string& nome_file, bool carica, TmtCustomStreamFormat& formato) {
  if (!carica) return false;
  const Path percorso = CartellaTabelle(cartella_installazione) / PathFromText(nome_file);
  if (!FileExists(percorso)) return false;
  tabella.LoadFromFileViaFormat(percorso, &formato);
  return true;
}

int32_t ValoreMassimo(TDataSet& dataset, std::string_view campo) {
  // Linked detail tables follow once, at the end, not at every record of the walk.
  dataset.DisableControls();
  struct Riabilita {
    TDataSet& dataset;
    ~Riabilita() { dataset.EnableControls(); }
  } riabilita{dataset};
  int32_t massimo = 0;
  dataset.First();
  while (!dataset.Eof()) {
    const int32_t valore = dataset.FieldByName(campo)->AsInteger();
    dataset.Next();
    if (valore > massimo) massimo = valore;
  }
  return massimo;
}

int32_t CaricaOrdina(TmtMemTable& tabella, const Path& cartella_installazione,
                     const std::string& nome_file, std::string_view campi_ordinamento,
                     std::string_view campo_chiave, bool carica, TmtCustomStreamFormat& formato) {
  if (!CaricaSeEsiste(tabella, cartella_installazione, nome_file, carica, formato)) return 0;
  if (!campi_ordinamento.empty()) tabella.SortOn(campi_ordinamento, tabella.SortOptions());
  return ValoreMassimo(tabella, campo_chiave);
}

}  // namespace qp
