/*
 * Finds keys that repeat under unique indexes by copying the key fields of each record, with its
 * position, into one in-memory table per index. The constructor builds those tables from the index
 * definitions, Record adds a row to each, and Risultato sorts them and looks for equal neighbours.
 * Of all the repeats, the one reported is the one whose second record comes earliest in the file.
 * Risultato ends the direct appends and adds an index under a fixed name, so it comes once, after
 * the last Record.
 */
#include "migration/plan/ControlloUnicita.h"

#include <algorithm>
#include <optional>

#include "engine/BulkAppend.h"
#include "engine/Fields.h"
#include "engine/Index.h"
#include "engine/MemTable.h"
#include "migration/plan/PianoConversione.h"
#include "migration/tables/SupportoTabelle.h"
#include "platform/Text.h"

namespace qp {

namespace {

// The key table's own field: the record's position in the file. Its name cannot be a field of
// the archive's files, whose names are letters and digits.
constexpr const char* kCampoPosizione = "#posizione";

// The field names of an index's field list ("Nome;Cognome:DC" gives Nome, Cognome).
std::vector<std::string> NomiCampi(const std::string& testo) {
  std::vector<std::string> nomi;
  size_t inizio = 0;
  // The last name sets inizio one past the end, which stops the loop. A text that ends in ';'
  // gives one more name, an empty one, which is dropped.
  while (inizio <= testo.size()) {
    size_t fine = testo.find(';', inizio);
    if (fine == std::string::npos) fine = testo.size();
    std::string nome = testo.substr(inizio, fine - inizio);
    nome = nome.substr(0, nome.find(':'));
    if (!nome.empty()) nomi.push_back(std::move(nome));
    inizio = fine + 1;
  }
  return nomi;
}

void AggiungiUnici(const TIndexDefs& definizioni, std::vector<const TIndexDef*>& unici) {
  for (int i = 0; i < definizioni.Count(); ++i) {
    const TIndexDef* d = definizioni.Items(i);
    if ((d->Options() & ixUnique) != 0) unici.push_back(d);
  }
}

}  // namespace

std::vector<const TIndexDef*> IndiciUniciAlCaricamento(const TFilePiano& file, TmtMemTable& letta) {
  std::vector<const TIndexDef*> unici;
  if (!file.caricato || file.esame.da_convertire || file.tabella == nullptr) return unici;
  // One stored definition, even one that is not unique, is enough to set the table's own aside.
  AggiungiUnici(letta.IndexDefs().Count() > 0 ? letta.IndexDefs() : file.tabella->IndexDefs(),
                unici);
  return unici;
}

// The keys of one index. Each pair in coppie leads from a field of the table being read to its
// column here. nel_deposito has a value only when the table allows direct appends; it is declared
// after the table and so is destroyed before it.
struct TControlloUnicita::TChiavi {
  const TIndexDef* indice;
  TmtMemTable tabella{nullptr};
  std::vector<TCoppiaCampi> coppie;
  TField* posizione = nullptr;
  std::optional<TmtStoreAppend> nel_deposito;
};

TControlloUnicita::TControlloUnicita(TmtMemTable& letta,
                                     const std::vector<const TIndexDef*>& indici,
                                     int32_t locale_id) {
  for (const TIndexDef* indice : indici) {
    auto chiavi = std::make_unique<TChiavi>();
    chiavi->indice = indice;
    TmtMemTable& tabella = chiavi->tabella;
    TabellaPropria(tabella);
    tabella.SetLocaleID(locale_id);
    std::vector<TField*> origini;
    bool completo = true;
    for (const std::string& nome : NomiCampi(indice->Fields())) {
      TField* campo = letta.FindField(nome);
      if (campo == nullptr) {
        completo = false;
        break;
      }
      // An index that lists a field twice gets a single column for it, as a table cannot define
      // the same name again.
      if (tabella.FieldDefs().IndexOf(campo->FieldName()) >= 0) continue;
      tabella.FieldDefs().Add(campo->FieldName(), campo->DataType(), campo->Size(), false);
      origini.push_back(campo);
    }
    // Leaving here destroys this key table before it is opened, so the index takes no part in
    // Record or Risultato. An index whose field list gives no name is left out too.
    if (!completo || origini.empty()) continue;
    tabella.FieldDefs().Add(kCampoPosizione, ftInteger, 0, false);
    tabella.Open();
    for (TField* origine : origini) {
      chiavi->coppie.push_back({origine, tabella.FieldByName(origine->FieldName()), true});
    }
    chiavi->posizione = tabella.FieldByName(kCampoPosizione);
    tabella.DisableControls();
    if (TmtStoreAppend::Possible(tabella)) chiavi->nel_deposito.emplace(tabella);
    // Only the pointer moves into the list: the table stays where it is, so the field pointers
    // taken above remain valid.
    chiavi_.push_back(std::move(chiavi));
  }
}

TControlloUnicita::~TControlloUnicita() = default;

void TControlloUnicita::Record(int64_t posizione) {
  std::vector<char> buffer;
  for (const std::unique_ptr<TChiavi>& chiavi : chiavi_) {
    // Both ways of adding a row share this step, which needs a new row already begun: within the
    // direct writer's Append, or between the table's Append and Post.
    const auto riempi = [&] {
      for (const TCoppiaCampi& c : chiavi->coppie) CopiaValore(c, buffer);
      chiavi->posizione->SetAsInteger(static_cast<int32_t>(posizione));
    };
    if (chiavi->nel_deposito) {
      chiavi->nel_deposito->Append(riempi);
    } else {
      chiavi->tabella.Append();
      riempi();
      chiavi->tabella.Post();
    }
  }
}

std::string TControlloUnicita::Risultato() {
  // The earliest repeat over every index: its position, the index, the first record with its
  // key and the key's text.
  struct TRipetizione {
    int64_t record = 0;
    int64_t primo = 0;
    const TChiavi* chiavi = nullptr;
    std::string valore;
  } prima;
  for (const std::unique_ptr<TChiavi>& chiavi : chiavi_) {
    if (chiavi->nel_deposito) chiavi->nel_deposito->Finish();
    TmtMemTable& tabella = chiavi->tabella;
    // The same index the load sorts, but not unique: the groups of equal keys are then found
    // here, whatever order the index gives equal keys.
    tabella.AddIndex("#controllo", chiavi->indice->Fields(),
                     chiavi->indice->Options() & ~TIndexOptions{ixUnique});
    TmtIndex& indice = *tabella.GetIndexByName("#controllo");
    indice.Settle();
    const std::vector<TmtRecord*>& ordine = indice.References();
    // The key table's fields read from the record set as override, so a position is found without
    // moving the table's cursor. The override is cleared after each reading.
    const auto posizione = [&](TmtRecord* r) {
      tabella.SetOverrideRecord(r);
      const int64_t p = chiavi->posizione->AsInteger();
      tabella.SetOverrideRecord(nullptr);
      return p;
    };
    // Sorting has put equal keys side by side, so each run is compared with its first record and
    // the next run starts where this one ended. A run of one record is a key that does not repeat.
    for (size_t inizio = 0; inizio < ordine.size();) {
      size_t fine = inizio + 1;
      while (fine < ordine.size() && indice.CompareRecords(indice.FieldList(), ordine[inizio],
                                                           ordine[fine], false, false) == 0) {
        ++fine;
      }
      if (fine - inizio >= 2) {
        std::vector<std::pair<int64_t, TmtRecord*>> gruppo;
        for (size_t i = inizio; i < fine; ++i) gruppo.emplace_back(posizione(ordine[i]), ordine[i]);
        // Only the two lowest positions matter: the first record with the key and its earliest
        // repeat. A key at records 9, 2 and 5 gives 2 and 5.
        std::partial_sort(gruppo.begin(), gruppo.begin() + 2, gruppo.end());
        // Positions start from 1, so 0 means that nothing has been found yet. If one key repeats
        // at record 5 and another at record 4, the second wins; on equal positions the index
        // examined first is kept.
        if (prima.record == 0 || gruppo[1].first < prima.record) {
          prima.record = gruppo[1].first;
          prima.primo = gruppo[0].first;
          prima.chiavi = chiavi.get();
          tabella.SetOverrideRecord(gruppo[1].second);
          prima.valore.clear();
          // A null field adds no text but keeps its separator: "ROSSI" followed by a null gives
          // "ROSSI;".
          for (size_t c = 0; c < chiavi->coppie.size(); ++c) {
            const TField& campo = *chiavi->coppie[c].a;
            prima.valore += (c == 0 ? "" : ";") + (campo.IsNull() ? "" : campo.AsString());
          }
          tabella.SetOverrideRecord(nullptr);
        }
      }
      inizio = fine;
    }
  }
  if (prima.chiavi == nullptr) return {};
  std::string campi;
  for (const TCoppiaCampi& c : prima.chiavi->coppie) {
    campi += (campi.empty() ? "" : ", ") + c.a->FieldName();
  }
  return "valore duplicato nell'indice univoco " + prima.chiavi->indice->Name() + " (campi " +
         campi + "): record " + std::to_string(prima.record) + ", valore \"" + prima.valore +
         "\" (come il record " + std::to_string(prima.primo) + ")";
}

}  // namespace qp
