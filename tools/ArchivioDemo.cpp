#include "ArchivioDemo.h"

#ifndef _WIN32
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#endif

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>

#include "TableFileBuilder.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "platform/Component.h"
#include "platform/Stream.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"

#ifdef _WIN32
#include "platform/WindowsApi.h"
#endif

namespace qp::demo {

int TFileAtteso::IndiceCampo(std::string_view nome) const {
  for (size_t i = 0; i < campi.size(); ++i) {
    if (SameText(campi[i].nome, nome)) return static_cast<int>(i);
  }
  return -1;
}

const TValoreAtteso& TFileAtteso::Valore(size_t r, std::string_view nome) const {
  const int i = IndiceCampo(nome);
  if (i < 0) throw std::out_of_range("campo sconosciuto: " + std::string(nome));
  return record.at(r).at(static_cast<size_t>(i));
}

const TFileAtteso* TManifesto::Trova(std::string_view percorso) const {
  for (const TFileAtteso& f : file) {
    if (SameText(f.percorso, percorso)) return &f;
  }
  return nullptr;
}

namespace {

using test::FileValue;
using test::kNoVersionNumber;
using test::kNull;
using test::TableFileBuilder;

// ---------------------------------------------------------------------------------------------
// How an older release laid a table out, as differences from the current layout.

struct TCampoVecchio {
  std::string nome;  // as the old file spells it
  TFieldType tipo;
  int dimensione;
  int destinazione;  // index of the same field in the current layout; -1: dropped since
};

struct TModifiche {
  std::vector<std::string> assenti = {};                            // fields added since
  std::vector<std::pair<std::string, int>> dimensioni = {};         // string size in the old layout
  std::vector<std::tuple<std::string, TFieldType, int>> tipi = {};  // type and size there
  std::vector<std::pair<std::string, std::string>> nomi = {};       // spelling in the old layout
  // Fields dropped since, inserted before `prima_di` (appended when it is empty).
  std::vector<TCampoAtteso> in_piu = {};
  std::string prima_di = {};
};

// The kinds of content a field carries, so generated values look like the archive's.
enum class TContenuto { Libero, Chiave, Anno, Piccolo };

struct TDescrizioneFile {
  std::string percorso_iniziale;  // where the old release left it
  std::string percorso_finale;    // after the renames
  std::string tabella;            // the data-module table that the phases use for it
  int versione;
  TModifiche modifiche;
  int righe;
  // A file that no phase may write (a name the renames leave alone, a table the register does
  // not resolve, a file the import finds in the current layout and nothing saves): it must
  // keep its bytes.
  bool invariato = false;
  // Records marked deleted, written after the others (versions 230 and above store the mark).
  // The engine never shows them, so a migration may drop them; the manifest leaves them out.
  int cancellati = 0;
  // Index definitions the file carries, as the main program saves them.
  std::vector<std::tuple<std::string, std::string, unsigned>> indici = {};
};

// ---------------------------------------------------------------------------------------------
// The current layouts, read from the data modules themselves.

class TLayoutCorrenti {
 public:
  TLayoutCorrenti() : archivi_(nullptr), documenti_(nullptr) {}

  std::vector<TCampoAtteso> Di(const std::string& tabella) const {
    auto* t = dynamic_cast<TmtMemTable*>(archivi_.FindComponent(tabella));
    if (t == nullptr) t = dynamic_cast<TmtMemTable*>(documenti_.FindComponent(tabella));
    if (t == nullptr) throw std::logic_error("tabella sconosciuta: " + tabella);
    std::vector<TCampoAtteso> campi;
    TFieldDefs& defs = t->FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
      const TFieldDef* d = defs.Items(i);
      campi.push_back({d->Name(), d->DataType(), d->Size()});
    }
    return campi;
  }

 private:
  TDcArchivi archivi_;
  TDcDocumentiGas documenti_;
};

std::vector<TCampoVecchio> LayoutVecchio(const std::vector<TCampoAtteso>& correnti,
                                         const TModifiche& m) {
  auto cerca = [&](const std::string& nome) {
    for (size_t i = 0; i < correnti.size(); ++i) {
      if (correnti[i].nome == nome) return static_cast<int>(i);
    }
    throw std::logic_error("campo sconosciuto nelle modifiche: " + nome);
  };
  for (const std::string& n : m.assenti) cerca(n);
  std::vector<TCampoVecchio> vecchi;
  for (size_t i = 0; i < correnti.size(); ++i) {
    const TCampoAtteso& c = correnti[i];
    if (!m.prima_di.empty() && c.nome == m.prima_di) {
      for (const TCampoAtteso& extra : m.in_piu) {
        vecchi.push_back({extra.nome, extra.tipo, extra.dimensione, -1});
      }
    }
    if (std::find(m.assenti.begin(), m.assenti.end(), c.nome) != m.assenti.end()) continue;
    TCampoVecchio v{c.nome, c.tipo, c.dimensione, static_cast<int>(i)};
    for (const auto& [nome, dim] : m.dimensioni) {
      if (cerca(nome) == static_cast<int>(i)) v.dimensione = dim;
    }
    for (const auto& [nome, tipo, dim] : m.tipi) {
      if (cerca(nome) == static_cast<int>(i)) {
        v.tipo = tipo;
        v.dimensione = dim;
      }
    }
    for (const auto& [nome, grafia] : m.nomi) {
      if (cerca(nome) == static_cast<int>(i)) v.nome = grafia;
    }
    vecchi.push_back(v);
  }
  if (m.prima_di.empty()) {
    for (const TCampoAtteso& extra : m.in_piu) {
      vecchi.push_back({extra.nome, extra.tipo, extra.dimensione, -1});
    }
  }
  return vecchi;
}

// The migration rewrites a file when one current field is missing from it or has another type
// or size there; fields only the file has, and letter case, make no difference.
bool DaRiscrivere(const std::vector<TCampoAtteso>& correnti,
                  const std::vector<TCampoVecchio>& vecchi) {
  for (const TCampoAtteso& c : correnti) {
    auto it = std::find_if(vecchi.begin(), vecchi.end(),
                           [&](const TCampoVecchio& v) { return SameText(v.nome, c.nome); });
    if (it == vecchi.end() || it->tipo != c.tipo || it->dimensione != c.dimensione) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Values.

constexpr const char* kCognomi[] = {
    "Rossi",    "Bianchi",    "Esposito", "Colombo",    "Ricci",     "Marino",   "Greco",
    "Bruno",    "Gall\xEC",   "Conti",    "De Luca",    "de Santis", "D'Angelo", "Mancini",
    "Lombardi", "Nicol\xF2",  "Barbieri", "Fontana",    "\xC8rcoli", "Santoro",  "Mariani",
    "Rinaldi",  "Car\xF9",    "Ferrara",  "Galli",      "Martini",   "Leone",    "Longo",
    "Gentile",  "Martinelli", "Vitale",   "Lombardo",   "Serra",     "Coppola",  "Ol\xE8",
    "Zan\xE8",  "\xC0lberti", "abate",    "Orl\xE0ndi", "Moret\xF2"};
constexpr const char* kNomi[] = {"Mario",    "Giulia",  "Nicol\xF2", "Andrea", "Francesca",
                                 "Luca",     "Chiara",  "Jos\xE8",   "Sara",   "Pietro",
                                 "Ludovica", "Ren\xE8", "Elena",     "Matteo", "Sof\xEC"};
constexpr const char* kParole[] = {"citt\xE0",
                                   "perch\xE9",
                                   "societ\xE0",
                                   "caff\xE8",
                                   "gi\xE0",
                                   "pi\xF9",
                                   "cos\xEC",
                                   "virt\xF9",
                                   "Forl\xEC",
                                   "Cant\xF9",
                                   "caldaia",
                                   "impianto",
                                   "tubazione",
                                   "raccordo",
                                   "verifica",
                                   "camino",
                                   "Via",
                                   "Piazza",
                                   "Corso",
                                   "Garibaldi",
                                   "Mazzini",
                                   "Sant'Eufemia",
                                   "San Nicol\xF2",
                                   "met\xE0",
                                   "libert\xE0",
                                   "qualit\xE0",
                                   "\x80",
                                   "n\xB0",
                                   "\xAB"
                                   "conforme"
                                   "\xBB",
                                   "manutenzione",
                                   "ventilazione",
                                   "aerazione",
                                   "potenza",
                                   "efficienza",
                                   "gas",
                                   "metano"};
constexpr const char* kProvince[] = {"MI", "RM", "TO", "FC", "BO", "NA", "PA", "VE", "CO", "BZ"};

struct TValoreVecchio {
  FileValue memorizzato = kNull;
  TValoreAtteso testo;  // what the old field reads as (null when it reads as null)
};

class TGeneratore {
 public:
  explicit TGeneratore(uint32_t seme) : rng_(seme) {}

  int Intero(int da, int a) { return std::uniform_int_distribution<int>(da, a)(rng_); }
  bool Caso(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <typename T, size_t N>
  const char* Uno(const T (&elenco)[N]) {
    return elenco[static_cast<size_t>(Intero(0, static_cast<int>(N) - 1))];
  }
  std::mt19937& Rng() { return rng_; }

  // A text of at most `massimo` characters; now and then exactly `massimo` long, so a narrower
  // field has something to cut.
  std::string Testo(int massimo) {
    if (massimo <= 0) return "";
    if (massimo <= 2) return std::string(Uno(kProvince)).substr(0, static_cast<size_t>(massimo));
    if (massimo <= 5) {
      std::string cifre;
      for (int i = 0; i < massimo; ++i) cifre += static_cast<char>('0' + Intero(0, 9));
      return cifre;
    }
    const bool pieno = massimo <= 600 ? Caso(0.25) : Caso(0.02);
    const int lunghezza = pieno ? massimo : Intero(1, std::min(massimo, 60));
    std::string s;
    while (static_cast<int>(s.size()) < lunghezza) {
      if (!s.empty()) s += ' ';
      s += Uno(kParole);
    }
    s.resize(static_cast<size_t>(lunghezza));
    // A text must not end in a blank that a reader could take for padding.
    if (s.back() == ' ') s.back() = '.';
    return s;
  }

  std::string Denominazione() {
    if (Caso(0.1)) return std::string("Societ\xE0 ") + Uno(kCognomi) + " & C.";
    return std::string(Uno(kCognomi)) + " " + Uno(kNomi);
  }

  // One value for an old field, with what it reads as in that field.
  TValoreVecchio Valore(const TCampoVecchio& campo, TContenuto contenuto, bool nullo_ammesso,
                        int versione_effettiva, TFieldType tipo_corrente) {
    TValoreVecchio v;
    if (nullo_ammesso && versione_effettiva >= 249 && Caso(0.04)) return v;  // null
    switch (campo.tipo) {
      case ftString: {
        std::string s;
        if (tipo_corrente == ftInteger || tipo_corrente == ftSmallint) {
          // A number kept as text, as older layouts did; sometimes left empty.
          if (!Caso(0.15))
            s = std::to_string(Intero(0, 99)).substr(0, static_cast<size_t>(campo.dimensione));
        } else if (contenuto == TContenuto::Anno) {
          s = std::to_string(Intero(1970, 2025));
        } else {
          s = Caso(0.03) ? std::string() : Testo(campo.dimensione);
        }
        v.memorizzato = s;
        v.testo = s;
        break;
      }
      case ftSmallint:
      case ftInteger: {
        int n = 0;
        switch (contenuto) {
          case TContenuto::Anno:
            n = Intero(1970, 2025);
            break;
          case TContenuto::Piccolo:
            n = Intero(0, 3);
            break;
          case TContenuto::Chiave:
            n = Intero(1, 99999);
            break;
          case TContenuto::Libero:
            n = campo.tipo == ftSmallint || tipo_corrente == ftSmallint ? Intero(-300, 300)
                                                                        : Intero(-40000, 400000);
            break;
        }
        v.memorizzato = n;
        v.testo = IntToStr(n);
        break;
      }
      case ftBoolean: {
        const bool b = Caso(0.5);
        v.memorizzato = b;
        v.testo = b ? "True" : "False";
        break;
      }
      case ftFloat: {
        const double d = Intero(-5000, 2000000) / 100.0;
        v.memorizzato = d;
        v.testo = FloatToStr(d);
        break;
      }
      case ftDate:
      case ftTime:
      case ftDateTime: {
        // Before null markers existed a date of 0 was how a file said "no date".
        if (versione_effettiva < 249 && nullo_ammesso && Caso(0.04)) {
          v.memorizzato = 0.0;
          return v;
        }
        const double data = EncodeDate(Intero(1985, 2026), Intero(1, 12), Intero(1, 28));
        const double ora = EncodeTime(Intero(1, 23), Intero(0, 59), Intero(0, 59), 0);
        const double d = campo.tipo == ftDate ? data : campo.tipo == ftTime ? ora : data + ora;
        v.memorizzato = d;
        v.testo = campo.tipo == ftDate   ? DateToStr(d)
                  : campo.tipo == ftTime ? TimeToStr(d)
                                         : DateTimeToStr(d);
        break;
      }
      default:
        throw std::logic_error("tipo non previsto nel generatore");
    }
    return v;
  }

 private:
  std::mt19937 rng_;
};

// What a value that reads as `testo` in a field of type `da` reads as once carried into a field
// of type `a` and size `dimensione`: unchanged when the type and the size stay, else through its
// text, which a narrower string cuts and a number reads in its canonical form.
TValoreAtteso Converti(const TValoreAtteso& testo, TFieldType da, int dimensione_da, TFieldType a,
                       int dimensione) {
  if (!testo) return std::nullopt;
  if (da == a && dimensione_da == dimensione) return testo;
  switch (a) {
    case ftString:
      return testo->substr(0, static_cast<size_t>(dimensione));
    case ftSmallint:
    case ftInteger:
      if (testo->empty()) return std::nullopt;
      return IntToStr(StrToInt(*testo));
    case ftFloat: {
      if (testo->empty()) return std::nullopt;
      double d = 0;
      if (!TryStrToFloat(*testo, d)) throw std::logic_error("valore non numerico: " + *testo);
      return FloatToStr(d);
    }
    default:
      if (da != a) throw std::logic_error("conversione non prevista nel generatore");
      return testo;
  }
}

TContenuto ContenutoDi(const std::string& nome, TFieldType tipo) {
  if (SameText(nome, "IdCliente") || SameText(nome, "IdDichiarazione")) return TContenuto::Chiave;
  if (SameText(nome, "Anno")) return TContenuto::Anno;
  if (tipo == ftSmallint || nome.rfind("CB", 0) == 0) return TContenuto::Piccolo;
  return TContenuto::Libero;
}

// ---------------------------------------------------------------------------------------------
// Writing.

void ScriviFile(const Path& percorso, std::string_view byte) {
  ForceDirectories(percorso.parent_path());
  TFileStream flusso(percorso, FileMode::Create);
  flusso.WriteBuffer(byte.data(), static_cast<int64_t>(byte.size()));
}

Path PercorsoDi(const Path& cartella, const std::string& relativo) {
  Path p = cartella;
  size_t inizio = 0;
  while (inizio <= relativo.size()) {
    const size_t fine = relativo.find('/', inizio);
    p /= PathFromText(
        relativo.substr(inizio, fine == std::string::npos ? std::string::npos : fine - inizio));
    if (fine == std::string::npos) break;
    inizio = fine + 1;
  }
  return p;
}

// Per-file hooks: which fields may be null, and values that must follow a rule of their own
// (unique keys, references to existing customers).
struct TRegoleValori {
  std::function<bool(const std::string& campo)> nullo_ammesso = [](const std::string&) {
    return true;
  };
  // Returns a value for (field, row) or nothing to let the generator choose.
  std::function<std::optional<TValoreVecchio>(const TCampoVecchio&, int riga)> fisso;
};

class TScrittore {
 public:
  TScrittore(const TParametriArchivio& p, TManifesto& manifesto)
      : parametri_(p), manifesto_(manifesto), gen_(p.seme), gen_cancellati_(~p.seme) {}

  TGeneratore& Gen() { return gen_; }

  // Generates, writes and records in the manifest one table file. `ritocco` adjusts the
  // expected state where a phase does more than carry records over (the customers' sort, the
  // fix-up of the mandatory attachments).
  void Scrivi(const TDescrizioneFile& d, const TRegoleValori& regole = {},
              const std::function<void(TFileAtteso&)>& ritocco = {}) {
    const std::vector<TCampoAtteso> correnti = layout_.Di(d.tabella);
    const std::vector<TCampoVecchio> vecchi = LayoutVecchio(correnti, d.modifiche);
    const int versione_effettiva = d.versione == kNoVersionNumber ? 100 : d.versione;

    TableFileBuilder builder(d.versione);
    for (const TCampoVecchio& c : vecchi) {
      builder.Field(c.nome, FieldTypeNames[static_cast<size_t>(c.tipo)], c.dimensione);
    }
    std::vector<std::vector<TValoreVecchio>> generate;
    generate.reserve(static_cast<size_t>(d.righe));
    for (int r = 0; r < d.righe; ++r) {
      std::vector<TValoreVecchio> riga;
      std::vector<FileValue> valori;
      riga.reserve(vecchi.size());
      valori.reserve(vecchi.size());
      for (const TCampoVecchio& c : vecchi) {
        std::optional<TValoreVecchio> v;
        if (regole.fisso) v = regole.fisso(c, r);
        if (!v) {
          const TFieldType tipo_corrente =
              c.destinazione >= 0 ? correnti[static_cast<size_t>(c.destinazione)].tipo : c.tipo;
          v = gen_.Valore(c, ContenutoDi(c.nome, c.tipo), regole.nullo_ammesso(c.nome),
                          versione_effettiva, tipo_corrente);
        }
        valori.push_back(v->memorizzato);
        riga.push_back(std::move(*v));
      }
      builder.Record(std::move(valori));
      generate.push_back(std::move(riga));
    }
    for (int r = 0; r < d.cancellati; ++r) {
      std::vector<FileValue> valori;
      for (const TCampoVecchio& c : vecchi) {
        valori.push_back(
            gen_cancellati_
                .Valore(c, ContenutoDi(c.nome, c.tipo), false, versione_effettiva, c.tipo)
                .memorizzato);
      }
      builder.Record(std::move(valori), /*status=*/usDeleted);
    }
    for (const auto& [nome, campi, opzioni] : d.indici) builder.Index(nome, campi, opzioni);
    const std::string byte = builder.Bytes();
    ScriviFile(PercorsoDi(parametri_.cartella, d.percorso_iniziale), byte);
    manifesto_.byte_tabelle += static_cast<int64_t>(byte.size());

    TFileAtteso atteso;
    atteso.percorso = d.percorso_finale;
    const bool riscritto = !d.invariato && DaRiscrivere(correnti, vecchi);
    if (!d.invariato) atteso.tabella = d.tabella;
    if (d.invariato && parametri_.con_record) atteso.byte_invariati = byte;
    if (riscritto) {
      atteso.campi = correnti;
    } else {
      for (const TCampoVecchio& c : vecchi) atteso.campi.push_back({c.nome, c.tipo, c.dimensione});
    }
    if (parametri_.con_record) {
      atteso.record.reserve(generate.size());
      for (const std::vector<TValoreVecchio>& riga : generate) {
        std::vector<TValoreAtteso> valori(atteso.campi.size());
        for (size_t i = 0; i < vecchi.size(); ++i) {
          const TCampoVecchio& c = vecchi[i];
          if (!riscritto) {
            valori[i] = riga[i].testo;
          } else if (c.destinazione >= 0) {
            const TCampoAtteso& dest = correnti[static_cast<size_t>(c.destinazione)];
            valori[static_cast<size_t>(c.destinazione)] =
                Converti(riga[i].testo, c.tipo, c.dimensione, dest.tipo, dest.dimensione);
          }
        }
        atteso.record.push_back(std::move(valori));
      }
    }
    if (ritocco) ritocco(atteso);
    manifesto_.file.push_back(std::move(atteso));
  }

  // A file that does not exist: the first save creates it empty in the current layout.
  void Mancante(const std::string& percorso, const std::string& tabella) {
    TFileAtteso atteso;
    atteso.percorso = percorso;
    atteso.tabella = tabella;
    atteso.campi = layout_.Di(tabella);
    manifesto_.file.push_back(std::move(atteso));
  }

 private:
  const TParametriArchivio& parametri_;
  TManifesto& manifesto_;
  TGeneratore gen_;
  // Values of deleted records come from a sequence of their own, so adding some leaves every
  // other value of the archive as it was.
  TGeneratore gen_cancellati_;
  TLayoutCorrenti layout_;
};

// ---------------------------------------------------------------------------------------------
// The installation.

std::string Tabelle(const std::string& nome) { return "Tabelle/" + nome; }

TCampoAtteso Campo(std::string nome, TFieldType tipo, int dimensione = 0) {
  return {std::move(nome), tipo, dimensione};
}

// The customers' expected order: by "Denominazione" in the Italian collation of the platform
// (the engine's, made here on its own so that the comparison does not check itself), nulls
// first, equal names in file order.
#ifdef _WIN32
class CollazioneItaliana {
 public:
  using Testo = std::wstring;
  static Testo Converti(const std::string& cp1252) {
    const std::u16string u = Cp1252ToUtf16(cp1252);
    return Testo(u.begin(), u.end());
  }
  // -1, 0, 1 as CompareStringEx orders the two texts for it-IT.
  int Confronta(const Testo& a, const Testo& b) const {
    const int r = CompareStringEx(L"it-IT", 0, a.c_str(), -1, b.c_str(), -1, nullptr, nullptr, 0);
    if (r == 0) throw std::runtime_error("collazione italiana non disponibile");
    return r - CSTR_EQUAL;
  }
};
#else
class CollazioneItaliana {
 public:
  using Testo = icu::UnicodeString;
  static Testo Converti(const std::string& cp1252) {
    return icu::UnicodeString::fromUTF8(Cp1252ToUtf8(cp1252));
  }
  CollazioneItaliana() {
    UErrorCode stato = U_ZERO_ERROR;
    collatore_.reset(icu::Collator::createInstance(icu::Locale("it", "IT"), stato));
    if (U_FAILURE(stato)) throw std::runtime_error("collazione italiana non disponibile");
    collatore_->setStrength(icu::Collator::TERTIARY);
  }
  int Confronta(const Testo& a, const Testo& b) const {
    UErrorCode s = U_ZERO_ERROR;
    return collatore_->compare(a, b, s);
  }

 private:
  std::unique_ptr<icu::Collator> collatore_;
};
#endif

void OrdinaPerDenominazione(TFileAtteso& clienti) {
  const int i = clienti.IndiceCampo("Denominazione");
  const CollazioneItaliana collazione;
  using Testo = CollazioneItaliana::Testo;
  std::vector<std::pair<std::optional<Testo>, std::vector<TValoreAtteso>>> righe;
  for (std::vector<TValoreAtteso>& r : clienti.record) {
    const TValoreAtteso& nome = r[static_cast<size_t>(i)];
    std::optional<Testo> chiave;
    if (nome) chiave = CollazioneItaliana::Converti(*nome);
    righe.emplace_back(std::move(chiave), std::move(r));
  }
  std::stable_sort(righe.begin(), righe.end(), [&](const auto& x, const auto& y) {
    if (!x.first || !y.first) return !x.first && y.first;
    return collazione.Confronta(*x.first, *y.first) < 0;
  });
  clienti.record.clear();
  for (auto& r : righe) clienti.record.push_back(std::move(r.second));
}

std::string RegistroDocumenti(TVarianteArchivio variante) {
  struct TElemento {
    const char* modulo;
    const char* tabella;
    const char* file;
    const char* similitudini;
  };
  struct TDocumento {
    const char* id;
    const char* descrizione;
    std::vector<TElemento> elementi;
  };
  std::vector<TDocumento> documenti = {
      {"AllA",
       "Allegato A",
       {{"DcDocumentiGas", "TabellaAllegatoA", "AllegatoA.dat", "Principale.AllegatoC"}}},
      {"AllB", "Allegato B", {{"DcDocumentiGas", "TabellaAllegatoB", "AllegatoB.dat", ""}}},
      {"AllC", "Allegato C", {{"DcDocumentiGas", "TabellaAllegatoC", "AllegatoC.dat", ""}}},
      {"AllH",
       "Allegato H",
       {{"DcDocumentiGas", "TabellaAllegatoH", "AllegatoH.dat", ""},
        {"DcDocumentiGas", "TabellaAllegatoH1", "AllegatoH1.dat", "Controlli.AllegatoH"}}},
      {"AllG",
       "Allegato G",
       {{"DcDocumentiGas", "TabellaAllegatoG", "AllegatoG.dat", ""},
        {"DcDocumentiGas", "TabellaAllegatoG1", "AllegatoG1.dat", ""}}},
      {"RapProva",
       "Rapporto di prova",
       {{"DcDocumentiGas", "TabellaRapportoProva", "RapportoProva.dat", ""},
        {"DcDocumentiGas", "TabellaRapportoProva1", "RapportoProva1.dat", ""}}},
      // Element 2 has no table; element 3 is spelled in other letter cases.
      {"AllE",
       "Allegato E",
       {{"DcDocumentiGas", "TabellaAllegatoE", "AllegatoE.dat", ""},
        {"DcDocumentiGas", "0", "", ""},
        {"dcdocumentigas", "TABELLADICHIARAZIONE4690", "Dichiarazione4690.dat", ""}}},
      {"Scheda",
       "Scheda impianto",
       {{"DcDocumentiGas", "TabellaSchedaImpianto", "SchedaImpianto.dat", ""}}},
      {"AllI", "Allegato I", {{"DcDocumentiGas", "TabellaAllegatoI", "AllegatoI.dat", ""}}},
      {"AllHNew",
       "Allegato H (nuovo)",
       {{"DcDocumentiGas", "TabellaAllegatoHNew", "AllegatoHNew.dat", ""}}},
      {"Legenda", "Legenda", {{"DcDocumentiGas", "TabellaLegenda", "Legenda.dat", ""}}},
      // A table this release no longer has: the entry resolves to nothing.
      {"Dismesso", "Modulo dismesso", {{"DcDocumentiGas", "TabellaAllegatoZ", "Dismesso.dat", ""}}},
  };
  if (variante != TVarianteArchivio::DataCompilazioneSenzaData) {
    documenti.push_back(
        {"Obbligatori",
         "Allegati obbligatori",
         {{"DcDocumentiGas", "TabellaAllegatiObbligatori", "AllegatiObbligatori.dat", ""}}});
  }
  if (variante == TVarianteArchivio::ElementoSuFileAltrui) {
    documenti.push_back(
        {"AllA2", "Allegato A (copia)", {{"DcDocumentiGas", "TabellaAllegatoA", "Norme.dat", ""}}});
  }
  if (variante == TVarianteArchivio::TabellaSuDueFile) {
    documenti.push_back({"AllB2",
                         "Allegato B (copia)",
                         {{"DcDocumentiGas", "TabellaAllegatoB", "AllegatoB2.dat", ""}}});
  }
  std::string ini;
  int sezione = 0;
  for (const TDocumento& d : documenti) {
    ini += "[Documento" + std::to_string(++sezione) + "]\r\n";
    ini += "NumeroElementi=" + std::to_string(d.elementi.size()) + "\r\n";
    ini += std::string("Id=") + d.id + "\r\n";
    ini += std::string("Descrizione=") + d.descrizione + "\r\n";
    ini += std::string("DescrizioneRidotta=") + d.id + "\r\n";
    ini += "CampiData=Data\r\nCategoria=Gas\r\n";
    for (size_t n = 0; n < d.elementi.size(); ++n) {
      const TElemento& e = d.elementi[n];
      const std::string k = std::to_string(n + 1);
      ini += "Modulo" + k + "=" + e.modulo + "\r\n";
      ini += "Tabella" + k + "=" + e.tabella + "\r\n";
      ini += "FileTabella" + k + "=" + e.file + "\r\n";
      ini += "Similitudini" + k + "=" + e.similitudini + "\r\n";
      ini += "Form" + k + "=Form" + d.id + "\r\n";
    }
    ini += "\r\n";
  }
  return ini;
}

}  // namespace

TManifesto GeneraArchivio(const TParametriArchivio& p) {
  TManifesto manifesto;
  const Path& radice = p.cartella;
  for (const char* cartella : {"Tabelle", "AllegatiObbligatori", "Presets"}) {
    ForceDirectories(radice / cartella);
  }
  ScriviFile(radice / "Tarvelonica.exe", "");
  ScriviFile(radice / "Presets" / "DocRegister.ini", RegistroDocumenti(p.variante));

  TScrittore s(p, manifesto);
  TGeneratore& gen = s.Gen();
  const int righe = p.righe_documento;
  const int elenco = p.righe_elenco;

  // Customers: unique ids in shuffled order, names with accents, a few repeated, one empty.
  std::vector<int> id_clienti(static_cast<size_t>(p.clienti));
  std::iota(id_clienti.begin(), id_clienti.end(), 1);
  std::shuffle(id_clienti.begin(), id_clienti.end(), gen.Rng());
  std::vector<std::string> nomi_usati;
  TRegoleValori regole_clienti;
  regole_clienti.nullo_ammesso = [](const std::string& c) { return !SameText(c, "IdCliente"); };
  regole_clienti.fisso = [&](const TCampoVecchio& c, int r) -> std::optional<TValoreVecchio> {
    if (SameText(c.nome, "IdCliente")) {
      const int id = id_clienti[static_cast<size_t>(r)];
      return TValoreVecchio{id, IntToStr(id)};
    }
    if (SameText(c.nome, "Denominazione")) {
      if (r == 1) return TValoreVecchio{"", std::string()};
      if (r == 2) return TValoreVecchio{kNull, std::nullopt};
      std::string nome = (!nomi_usati.empty() && gen.Caso(0.05))
                             ? nomi_usati[static_cast<size_t>(
                                   gen.Intero(0, static_cast<int>(nomi_usati.size()) - 1))]
                             : gen.Denominazione();
      nomi_usati.push_back(nome);
      return TValoreVecchio{nome, nome};
    }
    return std::nullopt;
  };
  s.Scrivi({Tabelle("Clienti.dat"),
            Tabelle("Clienti.dat"),
            "TabellaClienti",
            249,
            {.assenti = {"IndirizzoMail", "Cellulare1", "Cellulare2", "TelefonoUfficio"},
             .dimensioni = {{"Denominazione", 48}, {"Civico", 4}, {"Zona", 48}},
             .tipi = {{"Interno", ftString, 4}},
             .nomi = {{"CodiceFiscale", "codicefiscale"}},
             .in_piu = {Campo("Note", ftString, 64)}},
            p.clienti,
            /*invariato=*/false,
            /*cancellati=*/2},
           regole_clienti, [](TFileAtteso& f) { OrdinaPerDenominazione(f); });

  // Declarations: unique numbers, each for an existing customer; saved in customer order.
  TRegoleValori regole_dichiarazioni;
  regole_dichiarazioni.fisso = [&](const TCampoVecchio& c, int r) -> std::optional<TValoreVecchio> {
    if (SameText(c.nome, "IdDichiarazione")) return TValoreVecchio{r + 1, IntToStr(r + 1)};
    if (SameText(c.nome, "IdCliente") && !id_clienti.empty()) {
      const int id =
          id_clienti[static_cast<size_t>(gen.Intero(0, static_cast<int>(id_clienti.size()) - 1))];
      return TValoreVecchio{id, IntToStr(id)};
    }
    return std::nullopt;
  };
  TDescrizioneFile dichiarazioni{Tabelle("Dichiarazioni.dat"),
                                 Tabelle("Dichiarazioni.dat"),
                                 "TabellaDichiarazioni",
                                 200,
                                 {.assenti = {"CodiceImpianto", "Protetta"},
                                  .dimensioni = {{"Stato", 32}, {"Descrizione", 128}},
                                  .nomi = {{"IdCliente", "IDCLIENTE"}},
                                  .in_piu = {Campo("Importo", ftFloat)}},
                                 p.dichiarazioni};
  if (p.variante == TVarianteArchivio::DichiarazioniNelFormatoCorrente) {
    // As the current release saves them: its layout and its index definitions.
    dichiarazioni.versione = 251;
    dichiarazioni.modifiche = {};
    dichiarazioni.indici = {{"IndiceDichiarazione", "IdDichiarazione", 0},
                            {"IndiceClienteDichiarazione", "IdCliente", 0}};
  }
  s.Scrivi(dichiarazioni, regole_dichiarazioni,
           [](TFileAtteso& f) { f.campo_ordinamento = "IdCliente"; });

  s.Scrivi({Tabelle("Distributori.dat"),
            Tabelle("Distributori.dat"),
            "TabellaDistributori",
            kNoVersionNumber,
            {.assenti = {"MailDistributore", "RecapitoDistributore"},
             .dimensioni = {{"IndirizzoDistributore", 40}}},
            righe});
  s.Scrivi({Tabelle("Caldaie.dat"),
            Tabelle("Caldaie.dat"),
            "TabellaCaldaie",
            230,
            {.assenti = {"MarcaturaEfficienza"},
             .dimensioni = {{"Combustibile", 16}},
             .tipi = {{"PotenzaFocolare", ftInteger, 0}}},
            righe});
  // Already in the current layout: the records must survive every save.
  s.Scrivi({Tabelle("Norme.dat"),
            Tabelle("Norme.dat"),
            "TabellaNorme",
            251,
            {},
            righe,
            /*invariato=*/false,
            /*cancellati=*/1});
  s.Scrivi({Tabelle("ElencoTecnici.dat"),
            Tabelle("ElencoTecnici.dat"),
            "TabellaImpresa",
            249,
            {.assenti = {"IndirizzoMail", "Cellulare1", "Cellulare2", "TelefonoUfficio"},
             .dimensioni = {{"Impresa", 64}},
             .nomi = {{"Titolare", "TITOLARE"}}},
            3});
  s.Scrivi({Tabelle("Modelli.dat"),
            Tabelle("Modelli.dat"),
            "TabellaModelli",
            250,
            {.dimensioni = {{"Descrizione", 255}}, .nomi = {{"Nome", "nome"}}},
            8});

  // Documents bound by the register.
  s.Scrivi({Tabelle("AllegatoA.dat"),
            Tabelle("AllegatoA.dat"),
            "TabellaAllegatoA",
            249,
            {.assenti = {"MailDistributore"}, .dimensioni = {{"Loco", 24}}},
            righe});
  s.Scrivi({Tabelle("AllegatoB.dat"),
            Tabelle("AllegatoB.dat"),
            "TabellaAllegatoB",
            230,
            {.assenti = {"CbRequisiti"}},
            righe});
  // Current layout, other letter case, one version older: kept as it is.
  s.Scrivi({Tabelle("AllegatoC.dat"),
            Tabelle("AllegatoC.dat"),
            "TabellaAllegatoC",
            250,
            {.nomi = {{"Loco", "loco"}, {"Data", "DATA"}}},
            righe});
  s.Scrivi({Tabelle("AllegatoH_A.dat"),
            Tabelle("AllegatoH.dat"),
            "TabellaAllegatoH",
            249,
            {.assenti = {"DataControllo"}, .dimensioni = {{"Caldaia", 24}}},
            righe});
  {
    // Attachment H's checks: the declaration number and the year were integers, the check
    // items plain integers.
    TModifiche m{.dimensioni = {{"Osservazioni", 255}},
                 .tipi = {{"IdDichiarazione", ftInteger, 0}, {"Anno", ftInteger, 0}}};
    for (int i = 1; i <= 31; ++i) m.tipi.emplace_back("CB" + std::to_string(i), ftInteger, 0);
    s.Scrivi({Tabelle("AllegatoH_Q.dat"), Tabelle("AllegatoH1.dat"), "TabellaAllegatoH1", 230, m,
              righe});
  }
  // Attachment G under both names: the rename leaves both, the old one is never touched.
  s.Scrivi({Tabelle("AllegatoG_A.dat"),
            Tabelle("AllegatoG_A.dat"),
            "TabellaAllegatoG",
            200,
            {.assenti = {"OraArrivo", "OraPartenza"}},
            righe,
            /*invariato=*/true});
  s.Scrivi(
      {Tabelle("AllegatoG.dat"), Tabelle("AllegatoG.dat"), "TabellaAllegatoG", 251, {}, righe});
  s.Scrivi({Tabelle("AllegatoG_Q.dat"),
            Tabelle("AllegatoG1.dat"),
            "TabellaAllegatoG1",
            251,
            {.assenti = {"ImpiantoSicuro"}, .tipi = {{"Tiraggio", ftInteger, 0}}},
            righe});
  s.Scrivi({Tabelle("RapportoProva_Apparecchio.dat"),
            Tabelle("RapportoProva.dat"),
            "TabellaRapportoProva",
            249,
            {.assenti = {"TelefonoOccupante"}, .dimensioni = {{"Combustibile", 20}}},
            righe});
  s.Scrivi({Tabelle("RapportoProva_Dati.dat"),
            Tabelle("RapportoProva1.dat"),
            "TabellaRapportoProva1",
            250,
            {.dimensioni = {{"Note", 255}, {"CannaFumaria", 32}}},
            righe});
  s.Scrivi({Tabelle("AllegatoE.dat"),
            Tabelle("AllegatoE.dat"),
            "TabellaAllegatoE",
            249,
            {.assenti = {"Tenuta"}},
            righe});
  s.Scrivi({Tabelle("Dichiarazione4690.dat"),
            Tabelle("Dichiarazione4690.dat"),
            "TabellaDichiarazione4690",
            230,
            {.dimensioni = {{"Descrizione", 128}}},
            righe});
  s.Scrivi({Tabelle("SchedaImpianto.dat"),
            Tabelle("SchedaImpianto.dat"),
            "TabellaSchedaImpianto",
            249,
            {.tipi = {{"PianoLocale", ftInteger, 0}}},
            righe});
  s.Scrivi(
      {Tabelle("AllegatoI.dat"), Tabelle("AllegatoI.dat"), "TabellaAllegatoI", 250, {}, righe});
  s.Scrivi({Tabelle("AllegatoHNew.dat"),
            Tabelle("AllegatoHNew.dat"),
            "TabellaAllegatoHNew",
            251,
            {.assenti = {"TelefonoLocale"}},
            righe});
  s.Mancante(Tabelle("Legenda.dat"), "TabellaLegenda");
  // Bound to a table that no longer exists: no phase may touch it.
  s.Scrivi({Tabelle("Dismesso.dat"),
            Tabelle("Dismesso.dat"),
            "TabellaLegenda",
            230,
            {.in_piu = {Campo("Vecchio", ftInteger)}},
            elenco,
            /*invariato=*/true});
  if (p.variante == TVarianteArchivio::TabellaSuDueFile) {
    s.Scrivi({Tabelle("AllegatoB2.dat"),
              Tabelle("AllegatoB2.dat"),
              "TabellaAllegatoB",
              249,
              {.assenti = {"Altro"}},
              righe});
  }

  // Mandatory attachments: "DataCompilazione" besides the current fields (the fix-up copies it
  // into "Data"), or, in the failing variant, in place of "Data".
  if (p.variante == TVarianteArchivio::DataCompilazioneSenzaData) {
    // Not in the register, so only the reload reads it, and nothing writes it.
    s.Scrivi({Tabelle("AllegatiObbligatori.dat"),
              Tabelle("AllegatiObbligatori.dat"),
              "TabellaAllegatiObbligatori",
              249,
              {.assenti = {"Data"}, .in_piu = {Campo("DataCompilazione", ftDateTime)}},
              righe,
              /*invariato=*/true});
  } else {
    s.Scrivi({Tabelle("AllegatiObbligatori.dat"),
              Tabelle("AllegatiObbligatori.dat"),
              "TabellaAllegatiObbligatori",
              251,
              {.in_piu = {Campo("DataCompilazione", ftDateTime)}, .prima_di = "Data"},
              righe},
             {}, [](TFileAtteso& f) {
               const int da = f.IndiceCampo("DataCompilazione");
               const int a = f.IndiceCampo("Data");
               for (std::vector<TValoreAtteso>& r : f.record) {
                 // A date-time put into a date field keeps its day.
                 TValoreAtteso v = r[static_cast<size_t>(da)];
                 if (v) v = v->substr(0, v->find(' '));
                 r[static_cast<size_t>(a)] = v;
               }
             });
  }

  // Presets and lists: every matching file on its own.
  s.Scrivi({"Presets/Standard.tpa",
            "Presets/Standard.tpa",
            "TabellaApparecchiaturePresets",
            249,
            {.assenti = {"ScontoPercentualeArticolo"},
             .dimensioni = {{"Descrizione", 24}, {"Marca", 80}}},
            elenco});
  s.Scrivi({"Presets/Caldaie.tpa",
            "Presets/Caldaie.tpa",
            "TabellaApparecchiaturePresets",
            251,
            {},
            elenco,
            /*invariato=*/true,
            /*cancellati=*/1});
  s.Scrivi({"Presets/Tubazioni.tpm",
            "Presets/Tubazioni.tpm",
            "TabellaMaterialiPresets",
            230,
            {.assenti = {"Marchi"}, .tipi = {{"Quantita", ftSmallint, 0}}},
            elenco});
  s.Scrivi({"Presets/Raccordi.tpm",
            "Presets/Raccordi.tpm",
            "TabellaMaterialiPresets",
            kNoVersionNumber,
            {.assenti = {"IvatoArticolo", "ScontoPercentualeArticolo"}},
            elenco});
  s.Scrivi({"AllegatiObbligatori/Apparecchiature1.dat",
            "AllegatiObbligatori/Apparecchiature1.dat",
            "TabellaApparecchiature",
            249,
            {.assenti = {"Scarico"}},
            elenco});
  s.Scrivi({"AllegatiObbligatori/Apparecchiature2.dat",
            "AllegatiObbligatori/Apparecchiature2.dat",
            "TabellaApparecchiature",
            250,
            {},
            elenco,
            /*invariato=*/true});
  s.Scrivi({"AllegatiObbligatori/Materiali1.dat",
            "AllegatiObbligatori/Materiali1.dat",
            "TabellaMateriali",
            200,
            {.dimensioni = {{"Diametro", 12}}},
            elenco});
  s.Scrivi({"AllegatiObbligatori/Materiali2.dat",
            "AllegatiObbligatori/Materiali2.dat",
            "TabellaMateriali",
            249,
            {.dimensioni = {{"UnitaLunghezza", 5}}},
            elenco,
            /*invariato=*/false,
            /*cancellati=*/1});

  manifesto.rinomine = {
      {"AllegatoH_A.dat", "AllegatoH.dat", false},
      {"AllegatoH_Q.dat", "AllegatoH1.dat", false},
      {"AllegatoG_A.dat", "AllegatoG.dat", true},
      {"AllegatoG_Q.dat", "AllegatoG1.dat", false},
      {"RapportoProva_Apparecchio.dat", "RapportoProva.dat", false},
      {"RapportoProva_Dati.dat", "RapportoProva1.dat", false},
  };
  return manifesto;
}

}  // namespace qp::demo
