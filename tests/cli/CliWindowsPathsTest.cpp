// quenipor-cli.exe on paths as Windows gives them: an installation on a network share, and
// one below Program Files whose archive Windows keeps in the user's VirtualStore (laid out in
// the machine's own profile and Program Files, since the tool is another process).
#include <shlobj.h>

#include <chrono>

#include "CliTestSupport.h"

namespace qp {
namespace {

using namespace cli_test;
namespace fs = std::filesystem;

TEST_F(CliTest, InstallationOnANetworkShareIsLookedForThere) {
  const std::string condivisa = "\\\\server\\share\\Tarvelonica";
  const Esito check = cli.Esegui({"check", condivisa});
  EXPECT_EQ(check.codice, 1) << check.out << check.err;
  EXPECT_THAT(check.out, HasSubstr("Installazione: " + condivisa + "\n"));
  EXPECT_THAT(check.err, HasSubstr("manca Tarvelonica.exe"));

  const Esito restore = cli.Esegui({"restore", condivisa + "\\", "-b", (dir / "a.qbz").string()});
  EXPECT_EQ(restore.codice, 1) << restore.out << restore.err;
  EXPECT_THAT(restore.err, HasSubstr("'" + condivisa +
                                     "' non \xC3\xA8 una cartella di installazione di Tarvelonica "
                                     "(manca Tarvelonica.exe)"));
}

fs::path CartellaNota(REFKNOWNFOLDERID id) {
  PWSTR cartella = nullptr;
  fs::path risultato;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &cartella))) {
    risultato = cartella;
  }
  CoTaskMemFree(cartella);
  return risultato;
}

// An installation below the machine's Program Files (x86) and its VirtualStore mirror, both
// removed at the end.
class InstallazioneVirtualizzata {
 public:
  InstallazioneVirtualizzata() {
    const std::string nome =
        "QueniporProva-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const fs::path programmi = CartellaNota(FOLDERID_ProgramFilesX86);
    installazione = programmi / nome;
    mirror =
        CartellaNota(FOLDERID_LocalAppData) / "VirtualStore" / programmi.relative_path() / nome;
  }
  ~InstallazioneVirtualizzata() {
    std::error_code ec;
    fs::remove_all(installazione, ec);
    fs::remove_all(mirror, ec);
  }
  fs::path installazione;
  fs::path mirror;
};

TEST_F(CliTest, ArchiveInTheVirtualStoreBlocksCheckAndMigrate) {
  const InstallazioneVirtualizzata v;
  ASSERT_FALSE(v.installazione.empty());
  CreaInstallazioneVecchia(v.installazione);
  {
    Moduli m;
    ScriviTabella(v.mirror / "Tabelle" / "Clienti.dat", Specifiche(*m.archivi->TabellaClienti), 2);
  }
  const fs::path backup = dir / "Backup";
  fs::create_directories(backup);
  const auto prima = Istantanea(v.installazione);

  const Esito check = cli.Esegui({"check", v.installazione.string()});
  EXPECT_EQ(check.codice, 1) << check.out << check.err;
  EXPECT_THAT(check.out,
              HasSubstr("ERRORE: Windows ha conservato le copie pi\xC3\xB9 recenti "
                        "degli archivi (Tabelle) in '" +
                        v.mirror.string() + "' e non in '" + v.installazione.string() + "'"));

  const Esito migrate = cli.Esegui({"migrate", v.installazione.string(), "-b", backup.string()});
  EXPECT_EQ(migrate.codice, 1) << migrate.out << migrate.err;
  EXPECT_THAT(migrate.err, HasSubstr("Dati in VirtualStore"));
  EXPECT_THAT(UltimaRiga(migrate.err), HasSubstr("migrazione rifiutata"));
  EXPECT_EQ(Istantanea(v.installazione), prima);
  EXPECT_TRUE(fs::is_empty(backup));

  // Once the files are moved back and removed from the VirtualStore, check goes on.
  fs::remove_all(v.mirror / "Tabelle");
  fs::create_directories(v.mirror / "Tabelle");  // an empty folder left behind
  const Esito dopo = cli.Esegui({"check", v.installazione.string()});
  EXPECT_THAT(dopo.out, HasSubstr("  Nessun archivio nella VirtualStore di Windows (" +
                                  v.mirror.string() + ")."));
}

}  // namespace
}  // namespace qp
