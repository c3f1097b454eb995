// The staging file system: what the run writes, renames and removes under the data folders is
// seen by the run and by nobody else, the disk below them stays byte for byte as it was, and
// the final set of changes is what the commit must do.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/transaction/FileSystemTransito.h"
#include "migration/transaction/TransitoTestSupport.h"
#include "platform/WindowsNames.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::Leggi;
using test::Scrivi;

class FileSystemTransitoTest : public ::testing::Test {
 protected:
  FileSystemTransitoTest() : prima(Dati()) {}

  // The data folders as they are on disk.
  std::map<std::string, std::string> Dati() const {
    // Entries whose path begins with QueniporTransito are left out, so what is written under that
    // name does not count as a change to the data folders. Given position 0, rfind can only match
    // at the start of the path.
    auto albero = test::Albero(inst.radice);
    std::erase_if(albero, [](const auto& v) { return v.first.rfind("QueniporTransito", 0) == 0; });
    return albero;
  }
  // A folder of the logical view: names as listed, each file's content as read through it.
  std::map<std::string, std::string> Vista(const Path& cartella) {
    // A folder shows as "/" and a file that is listed but cannot be read as "?". A name that the
    // listing gives and the read does not find therefore fails the comparison.
    std::map<std::string, std::string> vista;
    std::vector<DirEntry> voci;
    EXPECT_TRUE(t->ReadDirectory(cartella, voci));
    for (const DirEntry& v : voci) {
      vista[v.name] = v.is_directory() ? "/" : Leggi(*t, cartella / v.name).value_or("?");
    }
    return vista;
  }

  // Members are built in the order declared here: the installation first, the staging layer over
  // it next, and prima last. Dati() in the constructor thus reads folders that already exist, and
  // does so after the staging layer was set up.
  test::Installazione inst;
  std::unique_ptr<TFileSystemTransito> t = inst.Sovrapposto();
  const fs::path tabelle = inst.radice / "Tabelle";
  const std::map<std::string, std::string> prima;
};

TEST_F(FileSystemTransitoTest, TheLogicalViewChangesAndTheDiskDoesNot) {
  const std::map<std::string, std::string> originale = {{"Articoli.dat", "articoli v1"},
                                                        {"Clienti.dat", "clienti v1"},
                                                        {"Listino.dat", "listino v1"}};
  struct Caso {
    const char* nome;
    std::function<bool(TFileSystemTransito&)> fai;
    // What the operation must return. A refused operation still has its view checked, because it
    // must leave everything as it was.
    bool riesce;
    std::map<std::string, std::string> vista;  // Tabelle afterwards, as the run sees it
  };
  const fs::path c = tabelle / "Clienti.dat";
  const fs::path a = tabelle / "Articoli.dat";
  const Caso casi[] = {
      {"a new file",
       [&](auto& f) { return Scrivi(f, tabelle / "Nuovo.dat", "nuovo"); },
       true,
       {{"Articoli.dat", "articoli v1"},
        {"Clienti.dat", "clienti v1"},
        {"Listino.dat", "listino v1"},
        {"Nuovo.dat", "nuovo"}}},
      {"an original written over",
       [&](auto& f) { return Scrivi(f, c, "clienti v2"); },
       true,
       {{"Articoli.dat", "articoli v1"},
        {"Clienti.dat", "clienti v2"},
        {"Listino.dat", "listino v1"}}},
      {"a rename to a free name",
       [&](auto& f) { return f.RenameNoReplace(c, tabelle / "Anagrafe.dat"); },
       true,
       {{"Anagrafe.dat", "clienti v1"},
        {"Articoli.dat", "articoli v1"},
        {"Listino.dat", "listino v1"}}},
      {"a rename never replaces", [&](auto& f) { return f.RenameNoReplace(c, a); }, false,
       originale},
      {"a rename onto another spelling of a taken name",
       [&](auto& f) { return f.RenameNoReplace(c, tabelle / "ARTICOLI.DAT"); }, false, originale},
      {"a replace",
       [&](auto& f) { return f.RenameReplace(c, a); },
       true,
       {{"Articoli.dat", "clienti v1"}, {"Listino.dat", "listino v1"}}},
      {"a removal",
       [&](auto& f) { return f.RemoveFile(a); },
       true,
       {{"Clienti.dat", "clienti v1"}, {"Listino.dat", "listino v1"}}},
      {"a removal of nothing", [&](auto& f) { return f.RemoveFile(tabelle / "Manca.dat"); }, false,
       originale},
      {"names matched ignoring letter case",
       [&](auto& f) {
         // Letter case is ignored in the folder part as well as in the file name:
         // TABELLE/clienti.DAT is Tabelle/Clienti.dat.
         return f.RenameNoReplace(inst.radice / "TABELLE" / "clienti.DAT", tabelle / "Nuovi.dat");
       },
       true,
       {{"Articoli.dat", "articoli v1"},
        {"Listino.dat", "listino v1"},
        {"Nuovi.dat", "clienti v1"}}},
      {"a rename there and back",
       [&](auto& f) {
         // The way back works only if Clienti.dat counts as free once its file has moved away,
         // although the disk still has a file of that name.
         return f.RenameNoReplace(c, tabelle / "X.dat") && f.RenameNoReplace(tabelle / "X.dat", c);
       },
       true, originale},
      {"a new folder with a file",
       [&](auto& f) {
         // Two levels are made in one call. The view lists Tabelle alone and does not descend, so
         // only Archivio appears in it.
         return f.CreateDirectories(tabelle / "Archivio" / "2024") &&
                Scrivi(f, tabelle / "Archivio" / "2024" / "A.dat", "a");
       },
       true,
       {{"Archivio", "/"},
        {"Articoli.dat", "articoli v1"},
        {"Clienti.dat", "clienti v1"},
        {"Listino.dat", "listino v1"}}},
      {"a written file renamed and an original moved onto its old name",
       [&](auto& f) {
         // The refused rename must leave T.dat in place for the replace that follows. The replace
         // then frees the name T.dat, and Articoli.dat can take it: at the end Clienti.dat holds
         // "t" and T.dat holds "articoli v1".
         return Scrivi(f, tabelle / "T.dat", "t") &&
                f.RenameNoReplace(tabelle / "T.dat", c) == false &&
                f.RenameReplace(tabelle / "T.dat", c) && f.RenameNoReplace(a, tabelle / "T.dat");
       },
       true,
       {{"Clienti.dat", "t"}, {"Listino.dat", "listino v1"}, {"T.dat", "articoli v1"}}},
  };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    // Each case gets a new staging layer, so it starts from the disk and not from the changes of
    // the case before. The new layer is made before the assignment destroys the old one, so for a
    // moment two stand over the same folders.
    t = inst.Sovrapposto();
    EXPECT_EQ(caso.fai(*t), caso.riesce);
    EXPECT_EQ(Vista(tabelle), caso.vista);
    EXPECT_EQ(Dati(), prima);
  }
}

// The folder exists, so tabelle has to lead to Tabelle and not to a second folder. Only the new
// file name takes the spelling of the write, and later lookups find it in any letter case.
TEST_F(FileSystemTransitoTest, ANewNameKeepsTheSpellingOfItsWrite) {
  ASSERT_TRUE(Scrivi(*t, inst.radice / "tabelle" / "NuovoFile.DAT", "n"));
  EXPECT_EQ(Vista(tabelle), (std::map<std::string, std::string>{{"Articoli.dat", "articoli v1"},
                                                                {"Clienti.dat", "clienti v1"},
                                                                {"Listino.dat", "listino v1"},
                                                                {"NuovoFile.DAT", "n"}}));
  EXPECT_EQ(t->Resolve(tabelle / "nuovofile.dat").filename(), "NuovoFile.DAT");
  EXPECT_EQ(Leggi(*t, tabelle / "NUOVOFILE.dat"), "n");
  int64_t dimensione = 0;
  EXPECT_TRUE(t->FileSize(tabelle / "nuovoFILE.dat", dimensione));
  EXPECT_EQ(dimensione, 1);
  EXPECT_EQ(t->Kind(tabelle / "Nuovofile.dat"), FileKind::Regular);
  // A name that merely begins like an existing file is still missing.
  EXPECT_EQ(t->Kind(tabelle / "Clienti.dat.~0.tmp"), FileKind::Missing);
}

TEST_F(FileSystemTransitoTest, TheSafeSaveOfATableWorksThroughItAndLeavesNoTemporary) {
  TmtMemTable clienti(nullptr);
  CreateField(&clienti, ftInteger, "IdCliente");
  CreateField(&clienti, ftString, "Nome", 30);
  clienti.Open();
  for (int id = 1; id <= 500; ++id) {
    clienti.Append();
    clienti.Fields(0)->SetAsInteger(id);
    clienti.Fields(1)->SetAsString("Cliente " + std::to_string(id));
    clienti.Post();
  }
  TmtBinaryStreamFormat formato(nullptr);
  {
    // The engine's save and load reach the staging layer through the active file system, which is
    // t only within these braces. Dati() runs outside them and reads the real disk.
    ScopedFileSystem attivo(*t);
    clienti.SaveToFileViaFormat(tabelle / "Clienti.dat", &formato);
  }
  EXPECT_EQ(Dati(), prima);

  TmtMemTable riletta(nullptr);
  {
    ScopedFileSystem attivo(*t);
    riletta.LoadFromFileViaFormat(tabelle / "Clienti.dat", &formato);
  }
  // The disk still holds the plain text "clienti v1", so 500 records can only have come from the
  // staged file.
  EXPECT_EQ(riletta.RecordCount(), 500);
  // Whatever the save did on its way, one change must remain. It is Sostituito because the disk
  // already has a Clienti.dat.
  const auto modifiche = t->Modifiche();
  ASSERT_EQ(modifiche.size(), 1u);
  EXPECT_EQ(modifiche[0].tipo, TModifica::Tipo::Sostituito);
  EXPECT_EQ(modifiche[0].destinazione, tabelle / "Clienti.dat");
  EXPECT_EQ(Vista(tabelle).size(), 3u);  // no image beside it
}

TEST_F(FileSystemTransitoTest, PathsOutsideTheDataFoldersReachTheDisk) {
  // The root is not itself a data folder, so a file directly in it is written to the disk at once.
  ASSERT_TRUE(Scrivi(*t, inst.radice / "Errori.log", "riga"));
  EXPECT_EQ(test::ReadFile(inst.radice / "Errori.log"), "riga");
  ASSERT_TRUE(t->RenameNoReplace(inst.radice / "Errori.log", inst.radice / "Errori.old"));
  EXPECT_TRUE(fs::exists(inst.radice / "Errori.old"));
  // A rename out of the data folders would write them: refused.
  EXPECT_FALSE(t->RenameNoReplace(tabelle / "Clienti.dat", inst.radice / "Clienti.dat"));
  // Into them, the file becomes a staged one.
  ASSERT_TRUE(t->RenameNoReplace(inst.radice / "Errori.old", tabelle / "Errori.dat"));
  EXPECT_EQ(Leggi(*t, tabelle / "Errori.dat"), "riga");
  // The source lay outside the data folders and is really gone from the disk, while the new name
  // exists only in the staged view.
  EXPECT_FALSE(fs::exists(inst.radice / "Errori.old"));
  EXPECT_EQ(Dati().count("Tabelle/Errori.dat"), 0u);
}

// The names come from the prefix, so the threads never write the same file and each can expect
// exact content; Listino.dat is read by both. Seven source names are used in turn, each freed by
// its rename: the last round, i = 199, writes A3.dat and leaves "A199" in A.dat.
TEST_F(FileSystemTransitoTest, TwoThreadsOnDifferentFiles) {
  const auto lavora = [&](const std::string& prefisso) {
    for (int i = 0; i < 200; ++i) {
      const fs::path p = tabelle / (prefisso + std::to_string(i % 7) + ".dat");
      const std::string testo = prefisso + std::to_string(i);
      // A failed ASSERT returns from the lambda only, so the thread still gets joined.
      ASSERT_TRUE(Scrivi(*t, p, testo));
      ASSERT_TRUE(t->RenameReplace(p, tabelle / (prefisso + ".dat")));
      ASSERT_EQ(Leggi(*t, tabelle / (prefisso + ".dat")), testo);
      ASSERT_EQ(Leggi(*t, tabelle / "Listino.dat"), "listino v1");
    }
  };
  // The test's own thread does the second half of the work, so two run at once. The final reads
  // must wait for the join, or the last rename under "B" might still be under way.
  std::thread altro(lavora, "B");
  lavora("A");
  altro.join();
  EXPECT_EQ(Leggi(*t, tabelle / "A.dat"), "A199");
  EXPECT_EQ(Leggi(*t, tabelle / "B.dat"), "B199");
  EXPECT_EQ(Dati(), prima);
}

TEST_F(FileSystemTransitoTest, OriginalsChangedBehindTheRunAreFound) {
  // What the run learned about each original is what the disk is later held against: two files
  // read, one removed, one asked for and not there. Asking for Fornitori.dat is enough for its
  // later appearance to be noticed.
  ASSERT_EQ(Leggi(*t, tabelle / "Clienti.dat"), "clienti v1");
  ASSERT_EQ(Leggi(*t, tabelle / "Articoli.dat"), "articoli v1");
  ASSERT_TRUE(t->RemoveFile(tabelle / "Listino.dat"));
  EXPECT_EQ(t->Kind(tabelle / "Fornitori.dat"), FileKind::Missing);
  EXPECT_TRUE(t->OriginaliCambiati().empty());

  const auto impronta = t->Impronta(tabelle / "Clienti.dat");
  ASSERT_TRUE(impronta.has_value());
  // The ten bytes of "clienti v1".
  EXPECT_EQ(impronta->dimensione, 10);
  EXPECT_EQ(impronta->hash.size(), 32u);
  EXPECT_EQ(impronta, ContenutoFile(RealFileSystem(), tabelle / "Clienti.dat"));

  // Where reading denies other writers, the originals the run read stay closed to them until
  // the run lets them go.
  if (RealFileSystem().OpenReadDeniesWriters()) {
    EXPECT_EQ(RealFileSystem().Open(tabelle / "Clienti.dat", FileMode::OpenReadWrite), nullptr);
  }
  // Has to come before the writes below: where open originals deny other writers, the test could
  // not change them itself.
  t->ChiudiOriginali();
  test::WriteFile(tabelle / "Clienti.dat", "clienti v9");  // same size, other bytes
  // The earlier removal was staged, so the disk still had this file. Deleting it here is a change
  // made behind the run, even though the run wanted it gone too.
  fs::remove(tabelle / "Listino.dat");
  test::WriteFile(tabelle / "Fornitori.dat", "f");
  // Keyed by name, so the order of the report does not matter. Articoli.dat was read as well but
  // has not changed, and must not appear.
  std::map<std::string, TOriginaleCambiato::Come> cambiati;
  for (const auto& c : t->OriginaliCambiati()) cambiati[c.percorso.filename().string()] = c.come;
  EXPECT_EQ(cambiati, (std::map<std::string, TOriginaleCambiato::Come>{
                          {"Clienti.dat", TOriginaleCambiato::Come::Modificato},
                          {"Fornitori.dat", TOriginaleCambiato::Come::Comparso},
                          {"Listino.dat", TOriginaleCambiato::Come::Scomparso}}));
}

TEST_F(FileSystemTransitoTest, TheChangesAreWhatDiffersFromTheDisk) {
  ASSERT_TRUE(Scrivi(*t, tabelle / "Clienti.dat", "clienti v2"));
  ASSERT_TRUE(Scrivi(*t, tabelle / "Listino.dat", "listino v1"));  // saved again, unchanged
  ASSERT_TRUE(t->RenameNoReplace(tabelle / "Articoli.dat", tabelle / "Prodotti.dat"));
  ASSERT_TRUE(t->RemoveFile(inst.radice / "AllegatiObbligatori" / "Vecchio.pdf"));
  ASSERT_TRUE(t->CreateDirectories(inst.radice / "Presets" / "Nuovi"));
  ASSERT_TRUE(Scrivi(*t, inst.radice / "Presets" / "Nuovi" / "Modello.ini", "m"));
  ASSERT_TRUE(Scrivi(*t, tabelle / "Tmp.dat", "t"));
  ASSERT_TRUE(t->RemoveFile(tabelle / "Tmp.dat"));  // a new file gone again: no change

  std::vector<std::pair<TModifica::Tipo, std::string>> viste;
  for (const TModifica& m : t->Modifiche()) {
    // Paths are made relative to the root and given forward slashes, so the expected list holds on
    // each platform.
    viste.emplace_back(m.tipo, m.destinazione.lexically_relative(inst.radice).generic_string());
  }
  using T = TModifica::Tipo;
  EXPECT_EQ(viste, (std::vector<std::pair<TModifica::Tipo, std::string>>{
                       {T::Cartella, "Presets/Nuovi"},
                       {T::Rimosso, "AllegatiObbligatori/Vecchio.pdf"},
                       {T::Nuovo, "Presets/Nuovi/Modello.ini"},
                       {T::Rimosso, "Tabelle/Articoli.dat"},
                       {T::Sostituito, "Tabelle/Clienti.dat"},
                       {T::Rinominato, "Tabelle/Prodotti.dat"}}));
  EXPECT_EQ(Dati(), prima);
}

}  // namespace
}  // namespace qp
