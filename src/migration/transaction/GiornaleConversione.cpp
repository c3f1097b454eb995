#include "migration/transaction/GiornaleConversione.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "backup/NomiBackup.h"
#include "platform/Text.h"

namespace qp {

namespace {

constexpr std::string_view kIntestazione = "QUENIPOR-GIORNALE 1";
constexpr std::string_view kFine = "FINE";

// One move of the commit.
struct Spostamento {
  Path da;
  Path a;
  std::string hash;  // of the original moved aside; "-" for a move into place
  int64_t dimensione = 0;
  bool originale() const { return hash != "-"; }
};

// What the commit does, in order: the folders, the moves, the marker (none when empty).
struct Piano {
  std::vector<Path> cartelle;
  std::vector<Spostamento> spostamenti;
  Path marcatore;
  // By the index of a move into place over a replaced original: where that original was set
  // aside, whose hidden and system attributes the file moved into place takes. Not in the
  // journal: a commit completed by Recupera leaves the converted files without them.
  std::map<size_t, Path> attributi_da;
};

// ---------------------------------------------------------------------------------------------
// The journal's text.

std::string Escape(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\t':
        out += "%09";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const std::string_view code = s.substr(i + 1, 2);
    if (code == "25") {
      out += '%';
    } else if (code == "09") {
      out += '\t';
    } else if (code == "0A") {
      out += '\n';
    } else if (code == "0D") {
      out += '\r';
    } else {
      return std::nullopt;
    }
    i += 2;
  }
  return out;
}

// "I/..." below the installation, "T/..." below the staging folder.
std::string Relativo(const Path& installazione, const Path& area, const Path& p) {
  const auto sotto = [&](const Path& base, std::string& out) {
    const Path rel = p.lexically_normal().lexically_relative(base.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return false;
    for (const Path& parte : rel) {
      if (parte == ".") continue;
      out += '/';
      out += Escape(Utf8FromPath(parte));
    }
    return true;
  };
  std::string out = "T";
  if (sotto(area, out)) return out;
  out = "I";
  if (sotto(installazione, out)) return out;
  throw ECommitConversione("Impossibile applicare la conversione: il file " + TextFromPath(p) +
                           " non \xE8 nella cartella dell'installazione. Nessun file \xE8 stato "
                           "cambiato.");
}

std::optional<Path> Assoluto(const Path& installazione, const Path& area, std::string_view s) {
  if (s.size() < 3 || s[1] != '/' || (s[0] != 'I' && s[0] != 'T')) return std::nullopt;
  Path p = s[0] == 'I' ? installazione : area;
  std::string_view resto = s.substr(2);
  while (!resto.empty()) {
    const size_t slash = resto.find('/');
    const auto parte = Unescape(resto.substr(0, slash));
    if (!parte || parte->empty() || *parte == "." || *parte == "..") return std::nullopt;
    p /= PathFromUtf8(*parte);
    resto = slash == std::string_view::npos ? std::string_view() : resto.substr(slash + 1);
  }
  return p;
}

std::string HashTesto(std::string_view testo) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits(testo.data(), testo.size()));
  static constexpr char kCifre[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : c.digest) {
    out += kCifre[b >> 4];
    out += kCifre[b & 15];
  }
  return out;
}

std::string TestoGiornale(const Path& installazione, const Path& area, const Piano& piano) {
  std::string t;
  t += kIntestazione;
  t += '\t';
  t += piano.marcatore.empty() ? "-" : Relativo(installazione, area, piano.marcatore);
  t += '\n';
  for (const Path& c : piano.cartelle) t += "C\t" + Relativo(installazione, area, c) + '\n';
  for (const Spostamento& s : piano.spostamenti) {
    t += "M\t" + Relativo(installazione, area, s.da) + '\t' + Relativo(installazione, area, s.a) +
         '\t' + s.hash + '\t' + std::to_string(s.dimensione) + '\n';
  }
  t += std::string(kFine) + '\t' + HashTesto(t) + '\n';
  return t;
}

std::vector<std::string_view> Campi(std::string_view riga) {
  std::vector<std::string_view> campi;
  for (;;) {
    const size_t tab = riga.find('\t');
    campi.push_back(riga.substr(0, tab));
    if (tab == std::string_view::npos) return campi;
    riga = riga.substr(tab + 1);
  }
}

// The journal's plan; nullopt for a journal cut short or damaged, which no move followed.
std::optional<Piano> LeggiGiornale(FileSystem& fs, const Path& giornale, const Path& installazione,
                                   const Path& area) {
  const auto file = fs.Open(giornale, FileMode::OpenRead);
  if (!file) return std::nullopt;
  std::string testo;
  char buffer[65536];
  for (;;) {
    const int64_t n = file->Read(buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    testo.append(buffer, static_cast<size_t>(n));
  }
  // The last line, whole, with the hash of everything before it.
  if (testo.empty() || testo.back() != '\n') return std::nullopt;
  const size_t inizio_fine = testo.rfind('\n', testo.size() - 2);
  if (inizio_fine == std::string::npos) return std::nullopt;
  const std::string_view corpo(testo.data(), inizio_fine + 1);
  const auto fine =
      Campi(std::string_view(testo).substr(inizio_fine + 1, testo.size() - inizio_fine - 2));
  if (fine.size() != 2 || fine[0] != kFine || fine[1] != HashTesto(corpo)) return std::nullopt;

  Piano piano;
  bool prima = true;
  std::string_view resto = corpo;
  while (!resto.empty()) {
    const size_t a_capo = resto.find('\n');
    const auto campi = Campi(resto.substr(0, a_capo));
    resto = resto.substr(a_capo + 1);
    if (prima) {
      if (campi.size() != 2 || campi[0] != kIntestazione) return std::nullopt;
      if (campi[1] != "-") {
        const auto m = Assoluto(installazione, area, campi[1]);
        if (!m) return std::nullopt;
        piano.marcatore = *m;
      }
      prima = false;
    } else if (campi.size() == 2 && campi[0] == "C") {
      const auto c = Assoluto(installazione, area, campi[1]);
      if (!c) return std::nullopt;
      piano.cartelle.push_back(*c);
    } else if (campi.size() == 5 && campi[0] == "M") {
      const auto da = Assoluto(installazione, area, campi[1]);
      const auto a = Assoluto(installazione, area, campi[2]);
      if (!da || !a || campi[4].empty()) return std::nullopt;
      Spostamento s{*da, *a, std::string(campi[3]), 0};
      for (const char c : campi[4]) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        s.dimensione = s.dimensione * 10 + (c - '0');
      }
      piano.spostamenti.push_back(std::move(s));
    } else {
      return std::nullopt;
    }
  }
  if (prima) return std::nullopt;
  return piano;
}

// ---------------------------------------------------------------------------------------------
// File operations.

bool Esiste(FileSystem& fs, const Path& p) { return fs.Kind(p, false) != FileKind::Missing; }

// Removes a file of the staging folder. An original set aside there may carry the read-only
// attribute (table files copied back from a CD do), which Windows does not remove: it loses
// the attribute first, being the file the commit replaced or removed.
bool RimuoviFile(FileSystem& fs, const Path& p) {
  return fs.RemoveFile(p) || (fs.IsReadOnly(p) && fs.ClearReadOnly(p) && fs.RemoveFile(p));
}

// Removes `cartella` (the staging folder) with everything below it through `fs`; links are
// removed, not followed.
bool RimuoviAlbero(FileSystem& fs, const Path& cartella) {
  switch (fs.Kind(cartella, false)) {
    case FileKind::Missing:
      return true;
    case FileKind::Directory:
      break;
    default:
      return RimuoviFile(fs, cartella);
  }
  std::vector<DirEntry> voci;
  if (!fs.ReadDirectory(cartella, voci)) return false;
  bool ok = true;
  for (const DirEntry& v : voci) {
    const Path p = cartella / PathFromUtf8(v.name);
    ok = (v.is_directory() && !v.is_link ? RimuoviAlbero(fs, p) : RimuoviFile(fs, p)) && ok;
  }
  return fs.RemoveDirectory(cartella) && ok;
}

// Every folder whose entries the plan changes.
std::set<Path> Toccate(const Piano& piano, const Path& area) {
  std::set<Path> cartelle{area};
  for (const Path& c : piano.cartelle) cartelle.insert(c.parent_path());
  for (const Spostamento& s : piano.spostamenti) {
    cartelle.insert(s.da.parent_path());
    cartelle.insert(s.a.parent_path());
  }
  if (!piano.marcatore.empty()) cartelle.insert(piano.marcatore.parent_path());
  return cartelle;
}

bool SincronizzaTutte(FileSystem& fs, const std::set<Path>& cartelle) {
  bool ok = true;
  for (const Path& c : cartelle) {
    if (Esiste(fs, c)) ok = fs.SyncDirectory(c) && ok;
  }
  return ok;
}

bool ScriviGiornale(FileSystem& fs, const Path& giornale, const std::string& testo) {
  auto file = fs.Open(giornale, FileMode::Create);
  if (!file) return false;
  const bool scritto = file->Write(testo.data(), static_cast<int64_t>(testo.size())) ==
                           static_cast<int64_t>(testo.size()) &&
                       file->Sync();
  file.reset();
  return scritto && fs.SyncDirectory(giornale.parent_path());
}

// Why the move `s` failed; asked right after it, before any other operation could fail.
std::string Motivo(FileSystem& fs, const Spostamento& s) {
  const std::string windows = fs.WhyFailed(s.da);
  std::string motivo = fs.WhyNotReplaceable(s.da);
  if (motivo.empty()) {
    motivo = Esiste(fs, s.a) ? "il nome \xE8 gi\xE0 in uso" : "lo spostamento non \xE8 riuscito";
  }
  return windows.empty() ? motivo : motivo + " (" + windows + ")";
}

// What a commit had done, to be put back in reverse order.
struct Passo {
  enum class Tipo { Cartella, Spostamento, Marcatore } tipo;
  size_t indice = 0;
};

// Puts back `fatti` in reverse order; the files that could not be put back, as a text.
std::string Annulla(FileSystem& fs, const Piano& piano, const std::vector<Passo>& fatti) {
  std::string non_rimessi;
  const auto aggiungi = [&](const std::string& testo) {
    if (!non_rimessi.empty()) non_rimessi += ", ";
    non_rimessi += testo;
  };
  for (auto it = fatti.rbegin(); it != fatti.rend(); ++it) {
    switch (it->tipo) {
      case Passo::Tipo::Marcatore:
        if (!fs.RemoveFile(piano.marcatore)) aggiungi(TextFromPath(piano.marcatore));
        break;
      case Passo::Tipo::Spostamento: {
        const Spostamento& s = piano.spostamenti[it->indice];
        if (!fs.RenameNoReplace(s.a, s.da)) {
          aggiungi(TextFromPath(s.da) + (s.originale() ? " (l'originale \xE8 in " : " (\xE8 in ") +
                   TextFromPath(s.a) + ")");
        }
        break;
      }
      case Passo::Tipo::Cartella:
        fs.RemoveDirectory(piano.cartelle[it->indice]);  // left when something else is in it
        break;
    }
  }
  return non_rimessi;
}

Piano Prepara(FileSystem& fs, const Path& area, const std::vector<TModifica>& modifiche,
              const Path& marcatore) {
  Piano piano;
  std::map<std::string, size_t> da_parte;  // by the original's path as on disk: its move
  const auto metti_da_parte = [&](const Path& reale) -> const Spostamento& {
    const Path p = fs.Resolve(reale);
    const std::string chiave = Utf8FromPath(p.lexically_normal());
    if (const auto d = da_parte.find(chiave); d != da_parte.end()) {
      return piano.spostamenti[d->second];
    }
    const auto impronta = ContenutoFile(fs, p);
    if (!impronta) {
      throw ECommitConversione("Impossibile applicare la conversione: il file " + TextFromPath(p) +
                               " non si pu\xF2 leggere. Nessun file \xE8 stato cambiato.");
    }
    const Path dove = area / "originali" / std::to_string(da_parte.size());
    da_parte.emplace(chiave, piano.spostamenti.size());
    piano.spostamenti.push_back({p, dove, impronta->hash, impronta->dimensione});
    return piano.spostamenti.back();
  };
  for (const TModifica& m : modifiche) {
    switch (m.tipo) {
      case TModifica::Tipo::Cartella:
        if (fs.Kind(m.destinazione) != FileKind::Directory)
          piano.cartelle.push_back(m.destinazione);
        break;
      case TModifica::Tipo::Rinominato:
        metti_da_parte(m.sorgente);
        if (m.sostituisce) metti_da_parte(m.destinazione);
        break;
      case TModifica::Tipo::Sostituito:
      case TModifica::Tipo::Rimosso:
        metti_da_parte(m.destinazione);
        break;
      case TModifica::Tipo::Nuovo:
        break;
    }
  }
  for (const TModifica& m : modifiche) {
    if (m.tipo == TModifica::Tipo::Rinominato) {
      // From where it was set aside; the move aside comes first. A copy: the push_back below
      // may move the elements the returned reference points into.
      // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
      const Spostamento s = metti_da_parte(m.sorgente);
      piano.spostamenti.push_back({s.a, m.destinazione, "-", s.dimensione});
      continue;
    }
    if (m.tipo != TModifica::Tipo::Nuovo && m.tipo != TModifica::Tipo::Sostituito) continue;
    int64_t dimensione = 0;
    if (!fs.FileSize(m.sorgente, dimensione)) {
      throw ECommitConversione("Impossibile applicare la conversione: il file " +
                               TextFromPath(m.sorgente) +
                               " non si trova. Nessun file \xE8 stato cambiato.");
    }
    if (m.tipo == TModifica::Tipo::Sostituito) {
      // A rewritten file stays hidden, or a system file, as its original was.
      piano.attributi_da.emplace(piano.spostamenti.size(), metti_da_parte(m.destinazione).a);
    }
    piano.spostamenti.push_back({m.sorgente, m.destinazione, "-", dimensione});
  }
  if (!marcatore.empty() && !Esiste(fs, marcatore)) piano.marcatore = marcatore;
  return piano;
}

std::string Rifiuto(const std::string& file, const std::string& motivo) {
  return "Impossibile applicare la conversione: " + file + ": " + motivo + ".";
}

constexpr char kNienteCambiato[] =
    " Nessun file \xE8 stato cambiato: l'archivio \xE8 com'era prima.";

// ---------------------------------------------------------------------------------------------
// The leftovers of earlier releases.

bool FiniscePer(std::string_view nome, std::string_view fine) {
  return nome.size() >= fine.size() && SameText(nome.substr(nome.size() - fine.size()), fine);
}

// "name.~N.tmp", N a number: the image of a safe save that did not reach its rename.
bool ImmagineInterrotta(std::string_view nome) {
  if (!FiniscePer(nome, ".tmp")) return false;
  nome.remove_suffix(4);
  size_t cifre = 0;
  while (cifre < nome.size() &&
         std::isdigit(static_cast<unsigned char>(nome[nome.size() - 1 - cifre]))) {
    ++cifre;
  }
  return cifre > 0 && nome.size() >= cifre + 2 && nome.substr(nome.size() - cifre - 2, 2) == ".~";
}

bool RimuoviImmagini(FileSystem& fs, const Path& cartella) {
  bool tolte = false;
  std::vector<DirEntry> voci;
  if (!fs.ReadDirectory(cartella, voci)) return false;
  for (const DirEntry& v : voci) {
    const Path p = cartella / PathFromUtf8(v.name);
    if (v.is_link) continue;
    if (v.is_directory()) {
      tolte = RimuoviImmagini(fs, p) || tolte;
    } else if (v.kind == FileKind::Regular && ImmagineInterrotta(v.name)) {
      tolte = fs.RemoveFile(p) || tolte;
    }
  }
  return tolte;
}

bool RimuoviAvanzi(FileSystem& fs, const Path& installazione) {
  bool tolti = false;
  for (const char* nome : kCartelleDati) tolti = RimuoviImmagini(fs, installazione / nome) || tolti;
  std::vector<DirEntry> voci;
  fs.ReadDirectory(installazione, voci);
  for (const DirEntry& v : voci) {
    if (v.kind != FileKind::Regular || v.is_link || !FiniscePer(v.name, ".tmp")) continue;
    const std::string_view archivio = std::string_view(v.name).substr(0, v.name.size() - 4);
    if (NumeroArchivioBackup(archivio) > 0) {
      tolti = fs.RemoveFile(installazione / PathFromUtf8(v.name)) || tolti;
    }
  }
  return tolti;
}

constexpr char kInterrotta[] = "Una conversione precedente si era interrotta";

// How many of the plan's moves were made, from which of the files they name exist: the moves
// are made in order, and after each number of them the files that exist differ (an original's
// name empties and may fill again, a place aside fills and may empty again, a staged file only
// goes). nullopt when no number fits: something else moved files meanwhile.
std::optional<size_t> Fatti(FileSystem& fs, const Piano& piano) {
  std::map<Path, bool> previsto;  // by path: whether it exists before the first move
  for (const Spostamento& s : piano.spostamenti) {
    previsto.emplace(s.da, true);
    previsto.emplace(s.a, false);
  }
  std::map<Path, bool> reale;
  for (const auto& [p, c] : previsto) reale.emplace(p, Esiste(fs, p));
  for (size_t k = 0;; ++k) {
    if (previsto == reale) return k;
    if (k == piano.spostamenti.size()) return std::nullopt;
    previsto[piano.spostamenti[k].da] = false;
    previsto[piano.spostamenti[k].a] = true;
  }
}

// Whether the commit of `piano`, `fatti` moves made, may be completed: what is left to move is
// still what the commit meant to move.
bool Completabile(FileSystem& fs, const Piano& piano, size_t fatti) {
  for (size_t i = fatti; i < piano.spostamenti.size(); ++i) {
    const Spostamento& s = piano.spostamenti[i];
    if (s.originale()) {
      const auto adesso = ContenutoFile(fs, s.da);
      if (!adesso || adesso->hash != s.hash || adesso->dimensione != s.dimensione) return false;
    } else if (Esiste(fs, s.da)) {  // a staged file; a place aside fills on the way
      int64_t dimensione = -1;
      if (!fs.FileSize(s.da, dimensione) || dimensione != s.dimensione) return false;
    }
  }
  return true;
}

// Whether anything below the data folders, or a backup's temporary in the installation, is a
// leftover RimuoviAvanzi would remove.
bool CiSonoImmagini(FileSystem& fs, const Path& cartella) {
  std::vector<DirEntry> voci;
  if (!fs.ReadDirectory(cartella, voci)) return false;
  for (const DirEntry& v : voci) {
    if (v.is_link) continue;
    if (v.is_directory() ? CiSonoImmagini(fs, cartella / PathFromUtf8(v.name))
                         : v.kind == FileKind::Regular && ImmagineInterrotta(v.name)) {
      return true;
    }
  }
  return false;
}

bool CiSonoAvanzi(FileSystem& fs, const Path& installazione) {
  for (const char* nome : kCartelleDati) {
    if (CiSonoImmagini(fs, installazione / nome)) return true;
  }
  for (const DirEntry& v : fs.ListDirectory(installazione)) {
    if (v.kind == FileKind::Regular && !v.is_link && FiniscePer(v.name, ".tmp") &&
        NumeroArchivioBackup(std::string_view(v.name).substr(0, v.name.size() - 4)) > 0) {
      return true;
    }
  }
  return false;
}

// Completes or undoes the commit of `piano`, whose journal is `giornale`.
TRecupero Riprendi(FileSystem& fs, const Piano& piano, const Path& giornale, const Path& area) {
  const size_t n = piano.spostamenti.size();
  const std::optional<size_t> fatti = Fatti(fs, piano);
  if (!fatti) {
    return TRecupero{TRecupero::Esito::NonRiuscita,
                     std::string(kInterrotta) +
                         " durante l'applicazione delle modifiche, e i file sono stati spostati "
                         "da altri nel frattempo: la conversione non si pu\xF2 n\xE9 completare "
                         "n\xE9 annullare. Gli originali sono in " +
                         TextFromPath(area) + "."};
  }
  const bool completabile = Completabile(fs, piano, *fatti);
  const std::set<Path> toccate = Toccate(piano, area);
  const auto chiudi = [&](TRecupero::Esito esito, std::string messaggio) {
    SincronizzaTutte(fs, toccate);
    fs.RemoveFile(giornale);
    fs.SyncDirectory(area);
    RimuoviAlbero(fs, area);
    return TRecupero{esito, std::move(messaggio)};
  };

  size_t k = *fatti;
  if (completabile) {
    bool riuscito = true;
    for (const Path& c : piano.cartelle) riuscito = riuscito && fs.CreateDirectories(c);
    for (; k < n && riuscito; ++k) {
      if (!fs.RenameNoReplace(piano.spostamenti[k].da, piano.spostamenti[k].a)) {
        riuscito = false;
        break;
      }
    }
    if (riuscito && !piano.marcatore.empty() && !Esiste(fs, piano.marcatore)) {
      riuscito = fs.Open(piano.marcatore, FileMode::Create) != nullptr;
    }
    if (riuscito && SincronizzaTutte(fs, toccate)) {
      return chiudi(TRecupero::Esito::Completata,
                    std::string(kInterrotta) +
                        " durante l'applicazione delle modifiche: l'applicazione \xE8 stata "
                        "completata.");
    }
  }

  // Undone: every move made is put back, last first.
  std::string non_rimessi;
  const auto aggiungi = [&](const std::string& testo) {
    if (!non_rimessi.empty()) non_rimessi += ", ";
    non_rimessi += testo;
  };
  if (!piano.marcatore.empty() && Esiste(fs, piano.marcatore) && !fs.RemoveFile(piano.marcatore)) {
    aggiungi(TextFromPath(piano.marcatore));
  }
  while (k-- > 0) {
    const Spostamento& s = piano.spostamenti[k];
    if (!fs.RenameNoReplace(s.a, s.da)) {
      aggiungi(TextFromPath(s.da) + (s.originale() ? " (l'originale \xE8 in " : " (\xE8 in ") +
               TextFromPath(s.a) + ")");
    }
  }
  for (auto c = piano.cartelle.rbegin(); c != piano.cartelle.rend(); ++c) {
    if (fs.Kind(*c, false) == FileKind::Directory) fs.RemoveDirectory(*c);
  }
  if (!non_rimessi.empty()) {
    return TRecupero{TRecupero::Esito::NonRiuscita,
                     std::string(kInterrotta) +
                         " durante l'applicazione delle modifiche e non \xE8 stato possibile "
                         "n\xE9 completarla n\xE9 annullarla. File non rimessi a posto: " +
                         non_rimessi + ". Gli originali sono in " + TextFromPath(area) + "."};
  }
  return chiudi(TRecupero::Esito::Annullata,
                std::string(kInterrotta) +
                    " durante l'applicazione delle modifiche ed \xE8 stata annullata: "
                    "l'archivio \xE8 com'era prima.");
}

}  // namespace

std::vector<TSolaLettura> OriginaliSolaLettura(FileSystem& fs,
                                               const std::vector<TModifica>& modifiche) {
  // A renamed original leaves its old name as a removal too: it is not removed, it moves.
  std::set<Path> rinominati;
  for (const TModifica& m : modifiche) {
    if (m.tipo == TModifica::Tipo::Rinominato) rinominati.insert(m.sorgente.lexically_normal());
  }
  std::vector<TSolaLettura> trovati;
  const auto verifica = [&](const Path& p, bool rimosso) {
    if (rimosso && rinominati.count(p.lexically_normal()) != 0) return;
    if (fs.IsReadOnly(p)) trovati.push_back({p, rimosso});
  };
  for (const TModifica& m : modifiche) {
    switch (m.tipo) {
      case TModifica::Tipo::Rinominato:
        if (m.sostituisce) verifica(m.destinazione, /*rimosso=*/false);
        break;
      case TModifica::Tipo::Sostituito:
        verifica(m.destinazione, /*rimosso=*/false);
        break;
      case TModifica::Tipo::Rimosso:
        verifica(m.destinazione, /*rimosso=*/true);
        break;
      default:
        break;
    }
  }
  return trovati;
}

std::vector<TOstacolo> VerificaCommit(FileSystem& fs, const std::vector<TModifica>& modifiche) {
  std::vector<TOstacolo> ostacoli;
  const auto verifica = [&](const Path& p) {
    std::string motivo = fs.WhyNotReplaceable(p);
    if (!motivo.empty()) ostacoli.push_back({p, std::move(motivo)});
  };
  for (const TModifica& m : modifiche) {
    switch (m.tipo) {
      case TModifica::Tipo::Rinominato:
        verifica(m.sorgente);
        if (m.sostituisce) verifica(m.destinazione);
        break;
      case TModifica::Tipo::Sostituito:
      case TModifica::Tipo::Rimosso:
        verifica(m.destinazione);
        break;
      default:
        break;
    }
  }
  return ostacoli;
}

void Commit(FileSystem& fs, const Path& installazione, const Path& area,
            const std::vector<TModifica>& modifiche, const Path& marcatore) {
  if (const auto ostacoli = VerificaCommit(fs, modifiche); !ostacoli.empty()) {
    throw ECommitConversione(
        Rifiuto(TextFromPath(ostacoli.front().percorso), ostacoli.front().motivo) +
        kNienteCambiato);
  }
  const Piano piano = Prepara(fs, area, modifiche, marcatore);
  const Path giornale = area / kNomeGiornale;
  const std::set<Path> toccate = Toccate(piano, area);

  // Nothing moves before the whole journal is on the disk.
  if (!fs.CreateDirectories(area / "originali") ||
      !ScriviGiornale(fs, giornale, TestoGiornale(installazione, area, piano))) {
    fs.RemoveFile(giornale);
    throw ECommitConversione(
        Rifiuto(TextFromPath(giornale), "il giornale delle modifiche non si pu\xF2 scrivere") +
        kNienteCambiato);
  }

  std::vector<Passo> fatti;
  std::string fallito;  // "file: reason" of the step that failed
  for (size_t i = 0; i < piano.cartelle.size() && fallito.empty(); ++i) {
    if (fs.CreateDirectories(piano.cartelle[i])) {
      fatti.push_back({Passo::Tipo::Cartella, i});
    } else {
      fallito = TextFromPath(piano.cartelle[i]) + ": la cartella non si pu\xF2 creare";
    }
  }
  for (size_t i = 0; i < piano.spostamenti.size() && fallito.empty(); ++i) {
    const Spostamento& s = piano.spostamenti[i];
    if (!fs.RenameNoReplace(s.da, s.a)) {
      fallito = TextFromPath(s.originale() ? s.da : s.a) + ": " + Motivo(fs, s);
      break;
    }
    fatti.push_back({Passo::Tipo::Spostamento, i});
    if (const auto a = piano.attributi_da.find(i);
        a != piano.attributi_da.end() && !fs.CopyAttributes(a->second, s.a)) {
      fallito = TextFromPath(s.a) +
                ": gli attributi (nascosto, di sistema) dell'originale non si possono riportare "
                "sul file convertito";
    }
  }
  if (fallito.empty() && !piano.marcatore.empty()) {
    if (fs.Open(piano.marcatore, FileMode::Create) != nullptr) {
      fatti.push_back({Passo::Tipo::Marcatore, 0});
    } else {
      fallito = TextFromPath(piano.marcatore) + ": il marcatore non si pu\xF2 creare";
    }
  }
  if (fallito.empty() && !SincronizzaTutte(fs, toccate)) {
    fallito = TextFromPath(installazione) + ": le modifiche non si possono salvare sul disco";
  }
  if (fallito.empty()) {
    // Done: from here on a crash leaves a journal whose every move is made, which Recupera
    // completes by keeping it so.
    fs.RemoveFile(giornale);
    fs.SyncDirectory(area);
    RimuoviAlbero(fs, area);
    return;
  }

  const std::string non_rimessi = Annulla(fs, piano, fatti);
  if (!non_rimessi.empty()) {
    // The journal stays: the next start tries again to complete or undo.
    throw ECommitConversione("Impossibile applicare la conversione: " + fallito +
                             ". Non \xE8 stato possibile rimettere a posto: " + non_rimessi +
                             ". Gli originali sono in " + TextFromPath(area / "originali") + ".");
  }
  // Put back: the journal must go before anyone could take it for a commit to complete.
  SincronizzaTutte(fs, toccate);
  if (!fs.RemoveFile(giornale) && Esiste(fs, giornale)) {
    throw ECommitConversione("Impossibile applicare la conversione: " + fallito +
                             ". I file sono com'erano prima, ma il giornale " +
                             TextFromPath(giornale) +
                             " non si pu\xF2 rimuovere: va rimosso prima di avviare di nuovo il "
                             "programma.");
  }
  fs.SyncDirectory(area);
  throw ECommitConversione("Impossibile applicare la conversione: " + fallito + "." +
                           kNienteCambiato);
}

TRecupero EsaminaRecupero(FileSystem& fs, const Path& installazione, const Path& area) {
  const Path giornale = area / kNomeGiornale;
  if (fs.Kind(giornale) == FileKind::Regular) {
    if (const auto piano = LeggiGiornale(fs, giornale, installazione, area)) {
      const std::optional<size_t> fatti = Fatti(fs, *piano);
      if (!fatti) {
        return {TRecupero::Esito::NonRiuscita,
                std::string(kInterrotta) +
                    " durante l'applicazione delle modifiche, e i file sono stati spostati da "
                    "altri nel frattempo: un avvio non potrebbe n\xE9 completarla n\xE9 "
                    "annullarla. Gli originali sono in " +
                    TextFromPath(area) + "."};
      }
      if (Completabile(fs, *piano, *fatti)) {
        return {TRecupero::Esito::Completata,
                std::string(kInterrotta) +
                    " durante l'applicazione delle modifiche: un avvio la completerebbe."};
      }
      return {TRecupero::Esito::Annullata,
              std::string(kInterrotta) +
                  " durante l'applicazione delle modifiche: un avvio la annullerebbe, "
                  "rimettendo l'archivio com'era prima."};
    }
  }
  if (Esiste(fs, area) || CiSonoAvanzi(fs, installazione)) {
    return {TRecupero::Esito::TemporaneiRimossi,
            std::string(kInterrotta) + ": un avvio ne rimuoverebbe i file temporanei."};
  }
  return {};
}

TRecupero Recupera(FileSystem& fs, const Path& installazione, const Path& area) {
  TRecupero esito;
  const Path giornale = area / kNomeGiornale;
  if (fs.Kind(giornale) == FileKind::Regular) {
    if (const auto piano = LeggiGiornale(fs, giornale, installazione, area)) {
      esito = Riprendi(fs, *piano, giornale, area);
    }
  }
  const bool area_tolta =
      esito.esito == TRecupero::Esito::Niente && Esiste(fs, area) && RimuoviAlbero(fs, area);
  const bool avanzi_tolti =
      esito.esito != TRecupero::Esito::NonRiuscita && RimuoviAvanzi(fs, installazione);
  if (esito.esito == TRecupero::Esito::Niente && (area_tolta || avanzi_tolti)) {
    esito.esito = TRecupero::Esito::TemporaneiRimossi;
    // Without a journal the archive is whole either way: the run died before its commit, or
    // after the commit had ended (the marker then says so) or had been undone.
    esito.messaggio = std::string(kInterrotta) + ": i suoi file temporanei sono stati rimossi.";
  }
  return esito;
}

}  // namespace qp
