// The commit of a run's staged changes through a journal: all of them or none, after a refusal,
// a failed move or a crash at any point of it, once the next start has recovered.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "migration/transaction/GiornaleConversione.h"
#include "migration/transaction/TransitoTestSupport.h"
#include "support/ForwardingFileSystem.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::Scrivi;

// A disk that stops after `limite` changes, as a machine whose power is cut: from then on
// nothing more reaches it (the write cut in the middle keeps its first half), reads still work.
class DiscoCheSiFerma : public test::ForwardingFileSystem {
 public:
  explicit DiscoCheSiFerma(int64_t limite) : limite_(limite) {}

  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override {
    if (mode == FileMode::OpenRead) return target().Open(path, mode);
    if (!Passa()) return nullptr;
    auto inner = target().Open(path, mode);
    if (!inner) return nullptr;
    return std::make_unique<Scrittura>(std::move(inner), *this);
  }
  bool RenameNoReplace(const Path& from, const Path& to) override {
    return Passa() && target().RenameNoReplace(from, to);
  }
  bool RenameReplace(const Path& from, const Path& to) override {
    return Passa() && target().RenameReplace(from, to);
  }
  bool RemoveFile(const Path& path) override { return Passa() && target().RemoveFile(path); }
  bool RemoveDirectory(const Path& path) override {
    return Passa() && target().RemoveDirectory(path);
  }
  bool CreateDirectories(const Path& path) override {
    return Passa() && target().CreateDirectories(path);
  }
  bool SyncDirectory(const Path& folder) override {
    return Passa() && target().SyncDirectory(folder);
  }

  bool Fermo() const { return fatte_ > limite_; }
  int64_t Fatte() const { return fatte_; }

 private:
  class Scrittura : public test::ForwardingFileHandle {
   public:
    Scrittura(std::unique_ptr<FileHandle> inner, DiscoCheSiFerma& disco)
        : ForwardingFileHandle(std::move(inner)), disco_(disco) {}
    int64_t Write(const void* buffer, int64_t count) override {
      if (disco_.Passa()) return ForwardingFileHandle::Write(buffer, count);
      if (disco_.fatte_ == disco_.limite_ + 1) ForwardingFileHandle::Write(buffer, count / 2);
      return 0;
    }
    bool Sync() override { return disco_.Passa() && ForwardingFileHandle::Sync(); }

   private:
    DiscoCheSiFerma& disco_;
  };

  bool Passa() { return ++fatte_ <= limite_; }

  const int64_t limite_;
  int64_t fatte_ = 0;
};

// A disk where one rename, the `quale`-th (from 1), is refused.
class RinominaRifiutata : public test::ForwardingFileSystem {
 public:
  explicit RinominaRifiutata(int quale) : quale_(quale) {}
  bool RenameNoReplace(const Path& from, const Path& to) override {
    return ++fatte_ != quale_ && target().RenameNoReplace(from, to);
  }
  int fatte_ = 0;

 private:
  const int quale_;
};

// A disk where one original cannot be replaced, for `motivo`.
class OriginaleBloccato : public test::ForwardingFileSystem {
 public:
  OriginaleBloccato(Path bloccato, std::string motivo)
      : bloccato_(std::move(bloccato)), motivo_(std::move(motivo)) {}
  std::string WhyNotReplaceable(const Path& path) override {
    return path == bloccato_ ? motivo_ : target().WhyNotReplaceable(path);
  }

 private:
  const Path bloccato_;
  const std::string motivo_;
};

// The attributes Windows keeps on files, and what it refuses for a read-only file: it is
// removed by nobody and replaced by no rename over it, though it may itself be renamed. A
// rename carries the attributes with the file. Optionally the attributes cannot be set.
class DiscoConAttributi : public test::ForwardingFileSystem {
 public:
  struct Attributi {
    bool sola_lettura = false;
    bool nascosto = false;
    bool sistema = false;
    bool operator==(const Attributi&) const = default;
  };
  Attributi& operator[](const Path& p) { return attributi_[p.lexically_normal()]; }
  Attributi Di(const Path& p) const {
    const auto a = attributi_.find(p.lexically_normal());
    return a == attributi_.end() ? Attributi{} : a->second;
  }
  std::vector<Path> liberati;  // the files whose read-only attribute was taken off
  bool copia_rifiutata = false;

  bool RenameNoReplace(const Path& from, const Path& to) override {
    if (!target().RenameNoReplace(from, to)) return false;
    Sposta(from, to);
    return true;
  }
  bool RenameReplace(const Path& from, const Path& to) override {
    if (Di(to).sola_lettura || !target().RenameReplace(from, to)) return false;
    Sposta(from, to);
    return true;
  }
  bool RemoveFile(const Path& p) override {
    if (Di(p).sola_lettura || !target().RemoveFile(p)) return false;
    attributi_.erase(p.lexically_normal());
    return true;
  }
  bool IsReadOnly(const Path& p) override { return Di(p).sola_lettura; }
  bool ClearReadOnly(const Path& p) override {
    liberati.push_back(p);
    if (const auto a = attributi_.find(p.lexically_normal()); a != attributi_.end()) {
      a->second.sola_lettura = false;
    }
    return true;
  }
  bool CopyAttributes(const Path& from, const Path& to) override {
    if (copia_rifiutata) return false;
    const Attributi da = Di(from);
    Attributi& a = (*this)[to];
    a.nascosto = da.nascosto;
    a.sistema = da.sistema;
    return true;
  }

 private:
  void Sposta(const Path& from, const Path& to) {
    const auto a = attributi_.find(from.lexically_normal());
    attributi_.erase(to.lexically_normal());
    if (a == attributi_.end()) return;
    attributi_[to.lexically_normal()] = a->second;
    attributi_.erase(a);
  }
  std::map<Path, Attributi> attributi_;
};

using Albero = std::map<std::string, std::string>;

class GiornaleConversioneTest : public ::testing::Test {
 protected:
  GiornaleConversioneTest() { Prepara(); }

  // A fresh installation and the run's changes staged over it: a table converted, one renamed,
  // an attachment removed, a new folder with a file, a new table.
  void Prepara() {
    inst = std::make_unique<test::Installazione>();
    prima = test::Albero(inst->radice);
    t = inst->Sovrapposto();
    const fs::path r = inst->radice;
    ASSERT_TRUE(Scrivi(*t, r / "Tabelle" / "Clienti.dat", "clienti v2"));
    ASSERT_TRUE(t->RenameNoReplace(r / "Tabelle" / "Articoli.dat", r / "Tabelle" / "Prodotti.dat"));
    ASSERT_TRUE(t->RemoveFile(r / "AllegatiObbligatori" / "Vecchio.pdf"));
    ASSERT_TRUE(t->CreateDirectories(r / "Presets" / "Nuovi"));
    ASSERT_TRUE(Scrivi(*t, r / "Presets" / "Nuovi" / "Modello.ini", "modello"));
    ASSERT_TRUE(Scrivi(*t, r / "Tabelle" / "Fornitori.dat", "fornitori"));
    modifiche = t->Modifiche();
    t->ChiudiOriginali();
  }

  void Commit(FileSystem& fs) {
    qp::Commit(fs, inst->radice, inst->Transito(), modifiche, Marcatore());
  }
  Path Marcatore() const { return inst->radice / "Versione2.ver"; }

  const Albero dopo = {{"AllegatiObbligatori/", ""},
                       {"Presets/", ""},
                       {"Presets/DocRegister.ini", "[Documenti]"},
                       {"Presets/Nuovi/", ""},
                       {"Presets/Nuovi/Modello.ini", "modello"},
                       {"Tabelle/", ""},
                       {"Tabelle/Clienti.dat", "clienti v2"},
                       {"Tabelle/Fornitori.dat", "fornitori"},
                       {"Tabelle/Listino.dat", "listino v1"},
                       {"Tabelle/Prodotti.dat", "articoli v1"},
                       {"Versione2.ver", ""}};
  std::unique_ptr<test::Installazione> inst;
  Albero prima;
  std::unique_ptr<TFileSystemTransito> t;
  std::vector<TModifica> modifiche;
};

TEST_F(GiornaleConversioneTest, ACommitLeavesTheConvertedTreeAndNothingElse) {
  Commit(RealFileSystem());
  EXPECT_EQ(test::Albero(inst->radice), dopo);
  EXPECT_EQ(Recupera(RealFileSystem(), inst->radice, inst->Transito()).esito,
            TRecupero::Esito::Niente);
}

TEST_F(GiornaleConversioneTest, ARefusedMoveAtAnyFileLeavesEverythingAsBefore) {
  // How many renames a commit makes: the first, a middle one and the last are refused.
  int renames = 0;
  {
    RinominaRifiutata contatore(0);
    Commit(contatore);
    renames = contatore.fatte_;
  }
  ASSERT_GE(renames, 5);
  for (const int quale : {1, renames / 2, renames}) {
    SCOPED_TRACE(quale);
    Prepara();
    RinominaRifiutata disco(quale);
    try {
      Commit(disco);
      ADD_FAILURE() << "the commit cannot have succeeded";
    } catch (const ECommitConversione& e) {
      EXPECT_NE(std::string(e.what()).find("Nessun file \xE8 stato cambiato"), std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(fs::exists(inst->Transito() / kNomeGiornale));
    EXPECT_EQ(Recupera(RealFileSystem(), inst->radice, inst->Transito()).esito,
              TRecupero::Esito::TemporaneiRimossi);
    EXPECT_EQ(test::Albero(inst->radice), prima);
  }
}

TEST_F(GiornaleConversioneTest, AnOriginalThatCannotBeReplacedStopsTheCommitBeforeAnyMove) {
  const std::string motivi[] = {"il file \xE8 di sola lettura", "la cartella non \xE8 scrivibile",
                                "il file \xE8 bloccato da un altro programma",
                                "il file \xE8 immutabile"};
  // The first, a middle and the last original the commit moves.
  const fs::path originali[] = {fs::path("AllegatiObbligatori") / "Vecchio.pdf",
                                fs::path("Tabelle") / "Articoli.dat",
                                fs::path("Tabelle") / "Clienti.dat"};
  for (const std::string& motivo : motivi) {
    for (const fs::path& nome : originali) {
      SCOPED_TRACE(motivo + " " + nome.string());
      Prepara();
      const fs::path bloccato = inst->radice / nome;
      OriginaleBloccato disco(bloccato, motivo);
      try {
        Commit(disco);
        ADD_FAILURE() << "the commit cannot have succeeded";
      } catch (const ECommitConversione& e) {
        const std::string testo = e.what();
        EXPECT_NE(testo.find(TextFromPath(bloccato) + ": " + motivo), std::string::npos) << testo;
        EXPECT_NE(testo.find("Nessun file \xE8 stato cambiato"), std::string::npos) << testo;
      }
      Albero adesso = test::Albero(inst->radice);
      std::erase_if(adesso,
                    [](const auto& v) { return v.first.rfind("QueniporTransito", 0) == 0; });
      EXPECT_EQ(adesso, prima);
    }
  }
}

TEST_F(GiornaleConversioneTest, ACrashAtAnyPointIsCompletedOrUndoneAtTheNextStart) {
  bool visto_prima = false;
  bool visto_dopo = false;
  for (int64_t limite = 0;; ++limite) {
    SCOPED_TRACE(limite);
    Prepara();
    DiscoCheSiFerma disco(limite);
    try {
      Commit(disco);
    } catch (const ECommitConversione&) {
      EXPECT_TRUE(disco.Fermo());  // only the crash makes it fail
    }
    const bool finito = !disco.Fermo();
    // What a check would say a start does, changing nothing; then the start itself.
    const Albero lasciato = test::Albero(inst->radice);
    const TRecupero previsto = EsaminaRecupero(RealFileSystem(), inst->radice, inst->Transito());
    EXPECT_EQ(test::Albero(inst->radice), lasciato) << "the examination changes nothing";
    const TRecupero esito = Recupera(RealFileSystem(), inst->radice, inst->Transito());
    EXPECT_EQ(previsto.esito, esito.esito) << previsto.messaggio << " / " << esito.messaggio;
    const Albero adesso = test::Albero(inst->radice);
    if (adesso == prima) {
      visto_prima = true;
      EXPECT_TRUE(esito.esito == TRecupero::Esito::Annullata ||
                  esito.esito == TRecupero::Esito::TemporaneiRimossi)
          << esito.messaggio;
    } else {
      visto_dopo = true;
      EXPECT_EQ(adesso, dopo);
      EXPECT_TRUE(esito.esito == TRecupero::Esito::Completata ||
                  esito.esito == TRecupero::Esito::TemporaneiRimossi ||
                  esito.esito == TRecupero::Esito::Niente)
          << esito.messaggio;
    }
    if (finito) break;
    ASSERT_LT(limite, 1000) << "the commit never ends";
  }
  EXPECT_TRUE(visto_prima);
  EXPECT_TRUE(visto_dopo);
}

TEST_F(GiornaleConversioneTest, AJournalWhoseUnmovedOriginalChangedIsUndone) {
  int casi = 0;
  for (int64_t limite = 0;; ++limite) {
    SCOPED_TRACE(limite);
    Prepara();
    const fs::path clienti = inst->radice / "Tabelle" / "Clienti.dat";
    DiscoCheSiFerma disco(limite);
    try {
      Commit(disco);
    } catch (const ECommitConversione&) {
    }
    if (!disco.Fermo()) break;
    // Only a crash with a complete journal and the original still in its place.
    const bool giornale = fs::exists(inst->Transito() / kNomeGiornale);
    if (!giornale || test::ReadFile(clienti) != "clienti v1") {
      Recupera(RealFileSystem(), inst->radice, inst->Transito());
      continue;
    }
    test::WriteFile(clienti, "clienti cambiato da un altro programma");
    Albero atteso = prima;
    atteso["Tabelle/Clienti.dat"] = "clienti cambiato da un altro programma";
    const TRecupero previsto = EsaminaRecupero(RealFileSystem(), inst->radice, inst->Transito());
    const TRecupero esito = Recupera(RealFileSystem(), inst->radice, inst->Transito());
    EXPECT_EQ(previsto.esito, esito.esito) << previsto.messaggio;
    // A journal written in full, or cut short (no move made then): the archive as it is.
    EXPECT_TRUE(esito.esito == TRecupero::Esito::Annullata ||
                esito.esito == TRecupero::Esito::TemporaneiRimossi)
        << esito.messaggio;
    EXPECT_EQ(test::Albero(inst->radice), atteso);
    if (esito.esito == TRecupero::Esito::Annullata) ++casi;
  }
  EXPECT_GT(casi, 0);
}

TEST_F(GiornaleConversioneTest, LeftoversOfEarlierRunsAreRemovedAndNothingElse) {
  const fs::path r = inst->radice;
  fs::create_directories(r / "Presets" / "Sotto");
  struct Caso {
    fs::path file;
    bool rimosso;
  };
  const Caso casi[] = {
      {r / "Tabelle" / "Clienti.dat.~0.tmp", true},
      {r / "Presets" / "Sotto" / "Modello.ini.~12.TMP", true},
      {r / "TarvelonicaBackup1.1.0.qbz.tmp", true},
      {r / "TarvelonicaBackup1.1.0 (2).qbz.tmp", true},
      {r / "Tabelle" / "Note.~a.tmp", false},
      {r / "Tabelle" / "Lettera.tmp", false},
      {r / "Altro.qbz.tmp", false},
      {r / "Clienti.dat.~0.tmp", false},  // not in a data folder
  };
  for (const Caso& c : casi) test::WriteFile(c.file, "x");
  const TRecupero esito = Recupera(RealFileSystem(), r, inst->Transito());
  EXPECT_EQ(esito.esito, TRecupero::Esito::TemporaneiRimossi);
  EXPECT_NE(esito.messaggio.find("file temporanei sono stati rimossi"), std::string::npos);
  for (const Caso& c : casi) EXPECT_EQ(fs::exists(c.file), !c.rimosso) << c.file;
}

// Table files copied back from a CD are read-only, some hidden. The commit takes them all
// the same: the converted file that replaces one keeps its hidden and system attributes and
// is no longer read-only; a renamed one is the same file, attributes and all; only the
// originals set aside lose the attribute, when the staging folder goes.
TEST_F(GiornaleConversioneTest, ReadOnlyOriginalsAreReplacedAndKeepTheirHiddenAttributes) {
  const Path& r = inst->radice;
  const Path clienti = r / "Tabelle" / "Clienti.dat";              // replaced
  const Path articoli = r / "Tabelle" / "Articoli.dat";            // renamed to Prodotti.dat
  const Path listino = r / "Tabelle" / "Listino.dat";              // left alone
  const Path vecchio = r / "AllegatiObbligatori" / "Vecchio.pdf";  // removed
  DiscoConAttributi disco;
  disco[clienti] = {true, true, true};
  disco[articoli] = {true, true, false};
  disco[listino] = {true, false, false};
  disco[vecchio] = {true, false, false};

  EXPECT_TRUE(VerificaCommit(disco, modifiche).empty());
  std::map<Path, bool> sola_lettura;  // by path: removed
  for (const TSolaLettura& f : OriginaliSolaLettura(disco, modifiche)) {
    sola_lettura.emplace(f.percorso, f.rimosso);
  }
  EXPECT_EQ(sola_lettura, (std::map<Path, bool>{{clienti, false}, {vecchio, true}}));

  Commit(disco);
  EXPECT_EQ(test::Albero(r), dopo);
  EXPECT_EQ(disco.Di(clienti), (DiscoConAttributi::Attributi{false, true, true}));
  EXPECT_EQ(disco.Di(r / "Tabelle" / "Prodotti.dat"),
            (DiscoConAttributi::Attributi{true, true, false}));
  EXPECT_EQ(disco.Di(listino), (DiscoConAttributi::Attributi{true, false, false}));
  EXPECT_EQ(disco.Di(r / "Tabelle" / "Fornitori.dat"), DiscoConAttributi::Attributi{});
  // The two originals set aside and then removed, and nothing else.
  ASSERT_EQ(disco.liberati.size(), 2u);
  for (const Path& p : disco.liberati) {
    EXPECT_EQ(p.lexically_relative(inst->Transito()).begin()->string(), "originali") << p;
  }
  EXPECT_EQ(Recupera(RealFileSystem(), r, inst->Transito()).esito, TRecupero::Esito::Niente);
}

// The same on the real disk: on Windows the originals carry the read-only attribute for real,
// and Windows removes no read-only file (on POSIX a file without write permission is renamed
// and removed all the same).
TEST_F(GiornaleConversioneTest, ReadOnlyOriginalsOnTheRealDiskAreCommitted) {
  const Path& r = inst->radice;
  const Path originali[] = {r / "Tabelle" / "Clienti.dat", r / "Tabelle" / "Articoli.dat",
                            r / "AllegatiObbligatori" / "Vecchio.pdf"};
  constexpr auto kScrittura =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  for (const Path& p : originali) fs::permissions(p, kScrittura, fs::perm_options::remove);
  EXPECT_TRUE(VerificaCommit(RealFileSystem(), modifiche).empty());
  Commit(RealFileSystem());
  EXPECT_EQ(test::Albero(r), dopo);
  EXPECT_FALSE(fs::exists(inst->Transito()));
  EXPECT_EQ(Recupera(RealFileSystem(), r, inst->Transito()).esito, TRecupero::Esito::Niente);
  // The converted file can be written; the renamed one is still the read-only original.
  EXPECT_FALSE(RealFileSystem().IsReadOnly(r / "Tabelle" / "Clienti.dat"));
  EXPECT_NE(RealFileSystem().Open(r / "Tabelle" / "Clienti.dat", FileMode::OpenReadWrite), nullptr);
  fs::permissions(r / "Tabelle" / "Prodotti.dat", kScrittura, fs::perm_options::add);
}

// A commit undone puts the read-only originals back as they were, attributes included; one
// whose converted file cannot take the original's attributes is undone too.
TEST_F(GiornaleConversioneTest, AnUndoneCommitLeavesReadOnlyOriginalsAsTheyWere) {
  struct Caso {
    const char* come;
    int rifiutata;  // the rename refused, from 1; 0: none
    bool copia_rifiutata;
  };
  for (const Caso& c :
       {Caso{"the last move refused", -1, false}, Caso{"the attributes refused", 0, true}}) {
    SCOPED_TRACE(c.come);
    // How many renames a commit makes, the last of which may be refused.
    Prepara();
    int renames = 0;
    {
      RinominaRifiutata contatore(0);
      Commit(contatore);
      renames = contatore.fatte_;
    }
    Prepara();
    class Disco : public DiscoConAttributi {
     public:
      int rifiutata = 0;
      int fatte = 0;
      bool RenameNoReplace(const Path& from, const Path& to) override {
        return ++fatte != rifiutata && DiscoConAttributi::RenameNoReplace(from, to);
      }
    } disco;
    disco.rifiutata = c.rifiutata < 0 ? renames : c.rifiutata;
    disco.copia_rifiutata = c.copia_rifiutata;
    const Path clienti = inst->radice / "Tabelle" / "Clienti.dat";
    disco[clienti] = {true, true, true};
    try {
      Commit(disco);
      ADD_FAILURE() << "the commit cannot have succeeded";
    } catch (const ECommitConversione& e) {
      EXPECT_NE(std::string(e.what()).find("Nessun file \xE8 stato cambiato"), std::string::npos)
          << e.what();
      if (c.copia_rifiutata) {
        EXPECT_NE(std::string(e.what()).find(TextFromPath(clienti) + ": gli attributi"),
                  std::string::npos)
            << e.what();
      }
    }
    EXPECT_EQ(Recupera(RealFileSystem(), inst->radice, inst->Transito()).esito,
              TRecupero::Esito::TemporaneiRimossi);
    EXPECT_EQ(test::Albero(inst->radice), prima);
    EXPECT_EQ(disco.Di(clienti), (DiscoConAttributi::Attributi{true, true, true}));
    EXPECT_TRUE(disco.liberati.empty());
  }
}

}  // namespace
}  // namespace qp
