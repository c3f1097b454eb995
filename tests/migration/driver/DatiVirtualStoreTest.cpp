// The refusal for an archive that Windows keeps in the user's VirtualStore: what counts as
// data there, and what the box tells the technician.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "migration/driver/DatiVirtualStore.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "support/VirtualStoreProva.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Each case fills the mirror of a fresh layout and asks both entry points: the search that returns
// the folders found, and the box text built for the same installation.
TEST(DatiVirtualStoreTest, OnlyFilesInTheDataFoldersCount) {
  struct Caso {
    const char* what;
    std::vector<const char*> file;      // written in the mirror
    std::vector<const char*> cartelle;  // folders made in the mirror, left empty
    std::vector<std::string> attese;    // data folders reported; none: no refusal
  };
  // The expected names are in report order, not in the order written: the last case writes Presets
  // first and expects it last. They also have the program's own spelling, so a file under TABELLE
  // is reported as Tabelle.
  const Caso casi[] = {
      {"nothing redirected", {}, {}, {}},
      {"empty data folders", {}, {"Tabelle", "Presets/Sotto", "AllegatiObbligatori"}, {}},
      {"the installation's own files", {"Tarvelonica.ini", "Debug/Errori.log"}, {}, {}},
      {"one table", {"Tabelle/Clienti.dat"}, {}, {"Tabelle"}},
      {"names in another letter case", {"TABELLE/clienti.dat"}, {}, {"Tabelle"}},
      {"a file deep in a data folder",
       {"AllegatiObbligatori/2024/Materiali1.dat"},
       {"Tabelle"},
       {"AllegatiObbligatori"}},
      {"all three",
       {"Presets/DocRegister.ini", "Tabelle/Norme.dat", "AllegatiObbligatori/Apparecchiature1.dat"},
       {},
       {"Tabelle", "AllegatiObbligatori", "Presets"}},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, since a file left by an earlier one would count as data in the
    // next.
    const test::VirtualStoreProva prova;
    for (const char* f : c.file) prova.ScriviNelMirror(f);
    for (const char* d : c.cartelle) fs::create_directories(prova.Mirror() / d);
    const auto dati = CercaDatiInVirtualStore(prova.Installazione());
    // No refusal shows as an empty optional from the search and as an empty text from the box
    // function.
    if (c.attese.empty()) {
      EXPECT_FALSE(dati.has_value());
      EXPECT_EQ(DatiInVirtualStore(prova.Installazione()), "");
      continue;
    }
    // An ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(dati.has_value());
    EXPECT_THAT(dati->cartelle, ElementsAreArray(c.attese));
    EXPECT_EQ(dati->virtual_store, prova.Mirror());
  }
}

TEST(DatiVirtualStoreTest, InstallationOutsideTheVirtualizedFoldersIsNeverRefused) {
  const test::VirtualStoreProva prova;
  const test::TempDir altrove;  // not below the layout's "Program Files (x86)"
  // Data in the layout's own mirror must not be reported for an installation elsewhere.
  prova.ScriviNelMirror("Tabelle/Clienti.dat");
  // Two levels up from the layout's mirror, then the other folder's path without its root: joining
  // an absolute path would discard the left side, and the file would land in the folder itself.
  const Path mirror_altrove =
      prova.Mirror().parent_path().parent_path() / altrove.path().relative_path();
  fs::create_directories(mirror_altrove / "Tabelle");
  test::WriteFile(mirror_altrove / "Tabelle" / "Clienti.dat", "x");
  EXPECT_FALSE(CercaDatiInVirtualStore(altrove.path() / "").has_value());
}

// Two of the three data folders are filled, so the text must join exactly those two names.
TEST(DatiVirtualStoreTest, BoxNamesBothFoldersAndWhatToDo) {
  const test::VirtualStoreProva prova;
  prova.ScriviNelMirror("Tabelle/Clienti.dat");
  prova.ScriviNelMirror("Presets/DocRegister.ini");
  const std::string testo = DatiInVirtualStore(prova.Installazione());
  const std::string mirror = TextFromPath(prova.Mirror());
  std::string installazione = TextFromPath(prova.Installazione());
  installazione.pop_back();  // named without the trailing separator
  EXPECT_THAT(testo, HasSubstr(test::Ansi("copie più recenti degli archivi di Tarvelonica "
                                          "(cartelle Tabelle e Presets)")));
  // The line break right after the path also pins that no separator follows it.
  EXPECT_THAT(testo, HasSubstr("VirtualStore dell'utente:\n" + mirror + "\n"));
  EXPECT_THAT(testo, HasSubstr("cartella di installazione:\n" + installazione + "\n"));
  EXPECT_THAT(testo, HasSubstr("1. chiudere Tarvelonica;"));
  // The direction matters: the copy goes from the mirror, which holds the newer files, to the
  // installation.
  EXPECT_THAT(testo,
              HasSubstr("2. come amministratore, copiare le cartelle Tabelle e Presets da\n" +
                        mirror + "\nin\n" + installazione + "\n"));
  EXPECT_THAT(testo, HasSubstr("3. eliminare quelle cartelle da VirtualStore"));
  EXPECT_THAT(testo, HasSubstr("4. avviare di nuovo Quenipor."));
  EXPECT_THAT(testo, HasSubstr(test::Ansi("Se un file della cartella di installazione è più "
                                          "recente della sua copia in VirtualStore, non "
                                          "sostituirlo")));
  // Looking changed nothing.
  EXPECT_TRUE(fs::exists(prova.Mirror() / "Tabelle" / "Clienti.dat"));
  // The layout starts without this folder, so finding it here would mean the search had created or
  // copied it.
  EXPECT_FALSE(fs::exists(prova.Installazione() / "Tabelle"));
}

}  // namespace
}  // namespace qp
